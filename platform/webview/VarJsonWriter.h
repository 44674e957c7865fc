#pragma once

#include <juce_core/juce_core.h>

#include <string>

// JSON text of a juce::var on one line, written straight into a std::string so
// that a payload of tens of megabytes is copied once.
//
// Unlike juce::JSON::toString it always writes valid JSON: text is written as
// UTF-8 with only '"', '\\' and control characters escaped; void, undefined,
// non-finite numbers, methods, binary data, objects that are not
// DynamicObjects and anything nested deeper than maxJsonDepth are written
// "null". Object members keep their order.
constexpr int maxJsonDepth = 512;

void appendJsonText (std::string& out, const juce::var& value);

// The text as a JSON string literal, quotes included.
void appendJsonString (std::string& out, const juce::String& text);

std::string toJsonText (const juce::var& value);
