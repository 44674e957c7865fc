#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The state tree and the settings as the page receives them.

// A new object with one member per property (types kept), then one per child
// tree (named after its type, recursively); a later member of an existing
// name replaces it in place.
juce::var valueTreeToVar (const juce::ValueTree& tree);

// JUCE's JSON text (multi-line) of valueTreeToVar.
juce::String valueTreeToJson (const juce::ValueTree& tree);

// JUCE's JSON text of an object with one string member per key, in order.
juce::String propertiesToJson (const juce::StringPairArray& pairs);
