#pragma once

#include <juce_core/juce_core.h>

namespace veltrix::test
{
// Points HOME (and the XDG folders) at a fresh temporary folder for this process.
juce::File useTemporaryHome();

// The temporary HOME of this process.
juce::File temporaryHome();

// The settings file of the plug-in under the temporary HOME.
juce::File settingsFile();

// Runs the message loop until the predicate holds or the time-out passes.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 20000);
} // namespace veltrix::test
