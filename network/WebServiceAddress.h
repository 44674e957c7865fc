#pragma once

#include <juce_core/juce_core.h>

// Addresses of the web service. The base is a build setting; the environment
// variable VELTRIX_WEB_SERVICE_BASE replaces it at run time (tests point the
// plug-in at a fake service on loopback this way).
juce::String makeBaseUrl();
juce::String makeSocketUrl();
juce::String makeWebUrl (const std::string& path);
juce::String makeApiUrl (const std::string& path);

// The text percent-encoded as one path segment (RFC 3986): every UTF-8 byte
// other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case
// hex digits, so an id holding "/", "?" or "#" cannot change the address.
juce::String encodeUrlPathSegment (const juce::String& segment);

// Whether the address lies on the web service itself: the base address, alone
// or followed by a path, query or fragment. Only such addresses get the user's token.
bool isWebServiceAddress (const juce::String& urlText);
