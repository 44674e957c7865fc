#pragma once

#include <string>

// Cuts the header off a data URL: everything after the first
// comma; the empty text when there is no comma, the text is empty or the comma
// is its last character. What stands before the comma is not examined.
std::string stripDataUrlHeader (const std::string& dataUrl);

#include <juce_core/juce_core.h>

// "data:image/jpeg;base64," followed by the Base64 of the bytes, written
// straight into the string's own storage.
juce::String makeJpegDataUrl (const void* bytes, std::size_t size);

// The length of that text in bytes, and the text written into `dest`, which
// holds that many bytes (no terminating 0).
std::size_t jpegDataUrlLength (std::size_t size);
void writeJpegDataUrl (char* dest, const void* bytes, std::size_t size);
