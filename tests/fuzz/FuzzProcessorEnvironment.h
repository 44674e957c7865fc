#pragma once

#include "core/VeltrixAudioProcessor.h"
#include "support/ClosedWebService.h"
#include "support/TestSystemBus.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

// One processor for every run of a fuzzer, with JUCE initialised on the
// fuzzing thread (which is then the message thread, so triggers run at once)
// and HOME pointed at a throw-away folder of this process removed at exit; the
// web service is a closed loopback port, so a restored token reaches nothing.
struct FuzzProcessorEnvironment
{
    explicit FuzzProcessorEnvironment (const juce::String& name)
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("veltrix-fuzz-" + name + "-" + juce::String ((int) ::getpid()) + "-"
                                  + juce::String (juce::Time::currentTimeMillis()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        veltrix::test::defaultToClosedWebService();
        veltrix::test::useTestSystemBus();
        processor = std::make_unique<VeltrixAudioProcessor>();
    }

    ~FuzzProcessorEnvironment()
    {
        processor.reset();
        home.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File home;
    std::unique_ptr<VeltrixAudioProcessor> processor;
};
