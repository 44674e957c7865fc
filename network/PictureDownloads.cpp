#include "core/VeltrixAudioProcessor.h"

#include "network/PictureDownloaderJob.h"

// One download job per picture id among the download pool's queued and
// running jobs; a finished job no longer counts. A picture held already is
// not downloaded again: the page that asks for it lacks it (it opened after
// the download), so the full-size pictures are announced again.
void VeltrixAudioProcessor::downloadPicture (const juce::String& pictureId)
{
    bool held = false;
    {
        const juce::ScopedLock sl (stateLock());
        held = pictureDataUrlsHD.count (pictureId) > 0;
    }
    if (held)
    {
        triggerChange ("picturesHD");
        return;
    }

    if (downloadPool.getNamesOfAllJobs (false).contains (pictureId))
        return;

    downloadPool.addJob (new PictureDownloaderJob (*this, pictureId, pictureId), true);
}
