#pragma once

#include <juce_core/juce_core.h>

#include "platform/imaging/HeldDataUrl.h"

#include <map>
#include <mutex>

// The compact JSON text of an id -> data URL map ({"id":"data:...",...},
// members in id order), kept together with the data URLs it was written from.
// A data URL held as its bytes has its Base64 text written straight into the
// JSON text. Asked again for a map whose ids and data URLs are the same
// (the same storage, or the same texts), it hands back the text it already
// has instead of writing a few hundred megabytes of data URLs again. Safe to
// use from several threads.
class PictureMapJson
{
public:
    using Pictures = std::map<juce::String, HeldDataUrl>;

    juce::String textOf (Pictures pictures);

    // The text written afresh, without keeping anything.
    static juce::String write (const Pictures& pictures);

private:
    static bool sameDataUrls (const Pictures& a, const Pictures& b);

    std::mutex mutex;
    bool written = false;
    Pictures source;   // holds the texts and bytes, so their addresses stay theirs
    juce::String text;
};
