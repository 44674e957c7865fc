#pragma once

#include <juce_core/juce_core.h>

// The short base-36 id used in local folder names: the UUID's
// bytes 8 to 15 read big-endian as an unsigned 64-bit value, written in base 36
// (digits 0-9 a-z, most significant first, no leading zeros; zero gives "0").
// A random (version 4) UUID always gives 13 characters beginning with 1, 2 or 3.
juce::String toBase36Id (const juce::Uuid& uuid);
