#pragma once

#include <juce_core/juce_core.h>

// Addresses of the web service. The base is a build setting; the environment
// variable VELTRIX_WEB_SERVICE_BASE replaces it at run time (tests point the
// plug-in at a fake service on loopback this way).
juce::String makeBaseUrl();
juce::String makeSocketUrl();
juce::String makeWebUrl (const std::string& path);
juce::String makeApiUrl (const std::string& path);
