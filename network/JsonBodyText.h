#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The JSON text of a request body: the object's properties in the order they
// were set, one per line, each nesting level two spaces deeper than its parent,
// lines ending in "\r\n" as the framework's own writer ends them. Text is
// written as UTF-8; only '"', '\\' and control characters are escaped. Values
// JSON cannot hold (void, methods, binary data, non-finite numbers) are "null".
std::string makeJsonBodyText (const juce::DynamicObject& body);
