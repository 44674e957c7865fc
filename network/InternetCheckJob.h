#pragma once

#include <juce_core/juce_core.h>

class VeltrixAudioProcessor;

inline constexpr const char* internetCheckJobName = "Internet check sync";

// Finds out whether the web service answers: a GET of its root page.
class InternetCheckJob : public juce::ThreadPoolJob
{
public:
    InternetCheckJob (VeltrixAudioProcessor& processor, const juce::String& name);
    ~InternetCheckJob() override = default;

    JobStatus runJob() override;

private:
    JobStatus check();

    VeltrixAudioProcessor* processor;
};
