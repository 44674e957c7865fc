#pragma once

#include <juce_core/juce_core.h>

// The result of one web-service call.
struct WebResponse
{
    juce::String errorText;          // empty when an answer was read and its text was JSON or empty
    juce::StringPairArray headers;   // the answer's headers as the framework reports them
    juce::var json;                  // the answer parsed by the framework's JSON parser; void otherwise
    juce::String body;               // the whole answer text
    int statusCode = 0;              // 0 when no answer arrived
};
