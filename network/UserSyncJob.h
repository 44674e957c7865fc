#pragma once

#include <juce_core/juce_core.h>

class VeltrixAudioProcessor;

// Checks the user token and fetches the signed-in user; a refused token signs
// the user out on the message thread.
class UserSyncJob : public juce::ThreadPoolJob
{
public:
    UserSyncJob (VeltrixAudioProcessor& processor, const juce::String& name, const juce::String& token);
    ~UserSyncJob() override = default;

    JobStatus runJob() override;

private:
    VeltrixAudioProcessor* processor;
    juce::String token;
};
