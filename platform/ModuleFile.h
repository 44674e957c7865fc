#pragma once

#include <juce_core/juce_core.h>

// The file of the loaded module that holds this code: the plug-in's shared
// object inside a host, or the executable when the code is linked into one.
juce::File moduleFile();
