#pragma once

#include "platform/http/HttpOutput.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The latest event of each document event id a page bridge emitted: each
// carries a whole document, newer than the one before, so the latest is all a
// page that connects later needs. A small event is kept as its frame; a large
// one as its text (the emitter's string, shared, or the JSON text of another
// payload), which the bridge hands each page as a body the page fetches and
// also compares with the next text emitted for that event id.
//
// Not thread-safe: its owner calls it under one lock (the bridge's emit lock).
class KeptDocuments
{
public:
    // The large text emitted last for an event id.
    struct LargeText
    {
        std::uint64_t number = 0;  // a new number for every text that differs from the one before
        bool isText = false;       // the payload was a string: the text is that string
        juce::String string;       // a string payload, sharing the emitter's text
        std::size_t size = 0;      // its length in bytes
        HttpBytes json;            // the JSON text of any other payload
    };

    struct Document
    {
        std::uint64_t order = 0;       // when it was emitted, among everything the bridge sent
        juce::String eventId;
        HttpBytes frame;               // a small event; null for a large text
        const LargeText* largeText = nullptr;
    };

    // The large text kept for the event id, or null.
    LargeText* findLargeText (const juce::String& eventId);

    // Keeps a small event: its frame (a large text kept for the id goes).
    void keepFrame (const juce::String& eventId, std::uint64_t order, HttpBytes frame);

    // Keeps a large text that differs from the one before; answers it as kept,
    // numbered.
    const LargeText& keepLargeText (const juce::String& eventId, std::uint64_t order, LargeText text);

    // The large text kept for the id was emitted again.
    void keptAgain (const juce::String& eventId, std::uint64_t order);

    // Every document kept, in the order emitted.
    std::vector<Document> inOrder() const;

    // Bytes of the large texts kept.
    std::size_t getLargeTextBytes() const;

private:
    struct Kept
    {
        std::uint64_t order = 0;
        HttpBytes frame;
    };

    std::map<juce::String, Kept> documents;        // by event id
    std::map<juce::String, LargeText> largeTexts;  // by event id, for the documents without a frame
    std::uint64_t largeTextCount = 0;
};
