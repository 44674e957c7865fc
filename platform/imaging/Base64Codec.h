#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks), table-driven.

// Strict decoding: whole groups of four alphabet characters; "=" only as
// padding in the third and fourth place of the last group ("x=" then "=").
// Anything else (white space included) fails and leaves `out` empty. The
// output is sized once from the input length.
bool decodeBase64Strict (const char* text, std::size_t length, juce::MemoryBlock& out);

// The size strict decoding of this text gives, when it is valid.
std::size_t decodedBase64Size (const char* text, std::size_t length);

// Strict decoding straight into `dest`, which holds decodedBase64Size bytes.
bool decodeBase64StrictInto (const char* text, std::size_t length, void* dest, std::size_t destSize);

// Encodes bytes into `dest`, which holds base64Size (size) bytes.
std::size_t base64Size (std::size_t size);
void encodeBase64Into (char* dest, const void* data, std::size_t size);
