#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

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

// Writes the settings file with these keys and values alone, in the plug-in's
// format, as a processor built afterwards reads it; false when it could not.
bool writeSettings (const std::vector<std::pair<juce::String, juce::String>>& values);

// Writes the settings file holding only the user token: a processor built
// afterwards signs in at once.
bool storeUserToken (const juce::String& token);

// The value stored on disk for a key of the settings file, or "<missing>".
juce::String storedSetting (const juce::String& key);

// Runs the message loop until the predicate holds or the time-out passes.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 20000);
} // namespace veltrix::test
