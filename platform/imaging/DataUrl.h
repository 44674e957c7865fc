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
