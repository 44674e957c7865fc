// libFuzzer target for the plug-in's state restore: any bytes a host hands
// back, through setStateInformation, then a save of what was restored. One
// processor serves every run, as one instance would see many projects.
// Seeds: corpus/fuzz_state_restore/ (the 118-byte worked example, a local-mode
// blob with pictures, an account-mode blob with a project).

#include "FuzzProcessorEnvironment.h"

#include <cstdint>

namespace
{
FuzzProcessorEnvironment& environment()
{
    static FuzzProcessorEnvironment env ("state");
    return env;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    environment().processor->setSetting ("localSaveFolder", environment().home.getChildFile ("pictures").getFullPathName());
    return 0;
}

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
