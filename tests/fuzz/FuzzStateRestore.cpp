// libFuzzer target for the plug-in's state restore: any bytes a host hands
// back, through setStateInformation, then a save of what was restored. One
// processor serves every run, as one instance would see many projects.
// Seeds: corpus/fuzz_state_restore/ (the 118-byte worked example, a local-mode
// blob with pictures, an account-mode blob with a project).

#include "core/VeltrixAudioProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
struct Environment
{
    Environment()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("veltrix-fuzz-state-" + juce::String (juce::Time::currentTimeMillis()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());
    }

    ~Environment()
    {
        processor.reset();
        home.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;   // this thread is the message thread: triggers run at once
    juce::File home;
    std::unique_ptr<VeltrixAudioProcessor> processor;
};

Environment& environment()
{
    static Environment env;
    return env;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = *environment().processor;

    processor.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // What was saved restores again without trouble.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    return 0;
}
