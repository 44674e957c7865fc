#include "core/VeltrixAudioProcessor.h"

#include "network/PictureDownloaderJob.h"

// One download job per picture id among the download pool's queued and
// running jobs; a finished job no longer counts.
void VeltrixAudioProcessor::downloadPicture (const juce::String& pictureId)
{
    if (downloadPool.getNamesOfAllJobs (false).contains (pictureId))
        return;

    downloadPool.addJob (new PictureDownloaderJob (*this, pictureId, pictureId), true);
}
