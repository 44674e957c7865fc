#pragma once

#include <string>

// Cuts the header off a data URL: everything after the first
// comma; the empty text when there is no comma, the text is empty or the comma
// is its last character. What stands before the comma is not examined.
std::string stripDataUrlHeader (const std::string& dataUrl);
