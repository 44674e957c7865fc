#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class VeltrixAudioProcessor;

inline constexpr const char* userSyncJobName = "User sync";

// Checks the user token and fetches the signed-in user; a refused token signs
// the user out on the message thread. The answer is taken only while the
// signed-in user is still the one the job was queued for: a sign-in or a
// sign-out in between makes it stale, and it changes nothing.
class UserSyncJob : public juce::ThreadPoolJob
{
public:
    UserSyncJob (VeltrixAudioProcessor& processor, const juce::String& name, const juce::String& token);
    ~UserSyncJob() override = default;

    JobStatus runJob() override;

private:
    JobStatus sync();

    VeltrixAudioProcessor* processor;
    juce::String token;
    std::uint64_t accountGeneration;   // the processor's, when queued
};
