#pragma once

#include <juce_core/juce_core.h>

namespace veltrix::test
{
// Points HOME (and the XDG folders) at a fresh temporary folder for this process.
juce::File useTemporaryHome();

// Takes the HOME this process inherited as its temporary HOME, without making
// a new one: for a death test's child, which shares its parent's folder.
juce::File adoptTemporaryHome();

// Removes the temporary HOME when every test passed; otherwise keeps it and
// says where, for a look at what the failing tests left. Only the process that
// made the folder removes it.
void finishTemporaryHome (bool allPassed);

// The temporary HOME of this process.
juce::File temporaryHome();

// The settings file of the plug-in under the temporary HOME.
juce::File settingsFile();

// Runs the message loop until the predicate holds or the time-out passes.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 20000);
} // namespace veltrix::test
