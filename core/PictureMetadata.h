#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The record of a local-mode picture.
struct PictureMetadata
{
    juce::String inserted_at;                 // UTC, "%Y-%m-%dT%H:%M:%SZ"
    juce::String type;                        // "picture"
    std::optional<juce::String> description;  // never present and empty
    int position = 0;                         // 0-based place in the user's order
};
