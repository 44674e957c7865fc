#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

// The compact JSON text of an id -> data URL map ({"id":"data:...",...},
// members in id order), kept together with the strings it was written from.
// Asked again for a map whose ids and data URLs are the same strings (or the
// same texts), it hands back the text it already has instead of writing a few
// hundred megabytes of data URLs again. Safe to use from several threads.
class PictureMapJson
{
public:
    juce::String textOf (std::map<juce::String, juce::String> pictures);

    // The text written afresh, without keeping anything.
    static juce::String write (const std::map<juce::String, juce::String>& pictures);

private:
    static bool sameStrings (const std::map<juce::String, juce::String>& a, const std::map<juce::String, juce::String>& b);

    std::mutex mutex;
    bool written = false;
    std::map<juce::String, juce::String> source;   // holds the texts, so their addresses stay theirs
    juce::String text;
};
