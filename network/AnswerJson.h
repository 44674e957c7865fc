#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

// An answer's text parsed as JSON. Text that is not JSON, or that nests deeper
// than any answer of the web service does (which recursive code further on
// could not walk safely), gives a discarded value.
nlohmann::json parseAnswerJson (const juce::String& body);
