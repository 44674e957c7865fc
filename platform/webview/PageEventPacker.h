#pragma once

#include "platform/http/HttpOutput.h"
#include "platform/webview/LongStringScan.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The plug-in's record of the long strings one page holds, and the packing of
// a large event for that page: the page gets only the long strings it does not
// hold yet and rebuilds the event's whole text (see bootstrap.js).
//
// A packed event is a body (bytes the page fetches) and its parts, a JSON
// array read in order:
//   n              the next n bytes of the body, as they are
//   [n, "id"]      the next n bytes of the body, a long string the page holds
//                  from now on under that id
//   "id"           a long string the page holds (from an earlier event, or
//                  from an earlier part of this one)
// After each event, the page holds exactly the long strings the latest event
// of each event id used; a small event sent whole uses none. The page keeps
// the same record by the same rule, and both start empty with each stream.
class PageEventPacker
{
public:
    struct Packed
    {
        std::string parts; // JSON array text
        HttpBytes body;
    };

    // The text's long strings are those findLongStrings gave for it. The body
    // is the text itself, shared, when the page holds none of them.
    Packed pack (const juce::String& eventId, const HttpBytes& text, const std::vector<LongString>& strings);

    // The event was sent whole: it uses no long strings any more.
    void sentWhole (const juce::String& eventId);

    // Long strings the page holds.
    std::size_t getHeldCount() const;

private:
    bool holds (const std::string& id) const;

    std::map<juce::String, std::set<std::string>> heldBy; // by event id
};
