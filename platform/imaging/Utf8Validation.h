#pragma once

#include <cstddef>

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short). Text from outside is checked
// with this before JUCE's string and XML code walks it: that code trusts the
// lead byte of a sequence and can step past the end of cut-short text.
bool isValidUtf8 (const char* data, std::size_t size) noexcept;
