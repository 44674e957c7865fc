#pragma once

#include <juce_core/juce_core.h>

class VeltrixAudioProcessor;

inline constexpr const char* projectsSyncJobName = "Projects sync";

// Fetches the projects model and hands it to the processor on the message
// thread; fetches the selected project on its own when the list lacks it.
class ProjectsSyncJob : public juce::ThreadPoolJob
{
public:
    ProjectsSyncJob (VeltrixAudioProcessor& processor, const juce::String& name);
    ~ProjectsSyncJob() override = default;

    JobStatus runJob() override;

private:
    JobStatus sync();

    VeltrixAudioProcessor* processor;
};
