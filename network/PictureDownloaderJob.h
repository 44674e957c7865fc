#pragma once

#include <juce_core/juce_core.h>

class VeltrixAudioProcessor;

// Downloads one picture of the selected track, turns it upright, makes the
// downscaled copy and stores both with their data URLs.
class PictureDownloaderJob : public juce::ThreadPoolJob
{
public:
    PictureDownloaderJob (VeltrixAudioProcessor& processor, const juce::String& name, const juce::String& pictureId);
    ~PictureDownloaderJob() override = default;

    JobStatus runJob() override;

private:
    JobStatus download();

    VeltrixAudioProcessor* processor;
    juce::String pictureId;
};
