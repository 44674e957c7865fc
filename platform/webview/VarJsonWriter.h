#pragma once

#include <juce_core/juce_core.h>

#include <string>

// JSON text of a juce::var, written straight into a std::string so that a
// payload of tens of megabytes is copied once.
//
// Unlike juce::JSON::toString it always writes valid JSON: text is written as
// UTF-8 with only '"', '\\' and control characters escaped; void, undefined,
// non-finite numbers, methods, binary data, objects that are not
// DynamicObjects and anything nested deeper than maxJsonDepth are written
// "null". Object members keep their order.
constexpr int maxJsonDepth = 512;

enum class JsonLayout
{
    // All on one line with nothing between the tokens; a number that is not a
    // whole number in the shortest form that reads back the same ("0.5",
    // "-1.25e-07"). Page events and the page's start-up script.
    compact,

    // The framework's multi-line layout (juce::JSON::toString's default): each
    // member and element on a line of its own, lines ending in "\r\n", each
    // nesting level two spaces deeper, ": " after a member's name, an empty
    // object as "{", a line end and "}"; a number that is not a whole number as
    // the framework writes it ("2.5", "1.0"). Request bodies for the web service.
    multiLine
};

void appendJsonText (std::string& out, const juce::var& value, JsonLayout layout = JsonLayout::compact);

// The text as a JSON string literal, quotes included.
void appendJsonString (std::string& out, const juce::String& text);

std::string toJsonText (const juce::var& value, JsonLayout layout = JsonLayout::compact);

// An object held by value rather than by a var: a var would take a reference
// to it, and delete it when that reference ends.
std::string toJsonText (const juce::DynamicObject& object, JsonLayout layout = JsonLayout::compact);
