#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks), table-driven.

// Strict decoding: whole groups of four alphabet characters; "=" only as
// padding in the third and fourth place of the last group ("x=" then "=").
// Anything else (white space included) fails and leaves `out` empty. The
// output is sized once from the input length.
bool decodeBase64Strict (const char* text, std::size_t length, juce::MemoryBlock& out);

// Encodes bytes, appending to `out` (reserved once).
void appendBase64 (std::string& out, const void* data, std::size_t size);
