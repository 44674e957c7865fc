#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// Reading a picture's bytes whole from an address or a local file, with a cap
// on what is taken into memory.

// Bodies and files larger than this count as no picture.
inline constexpr std::size_t maxPictureBodyBytes = 64u * 1024u * 1024u;

// Whether the address is an http or https address (the only network schemes
// pictures are fetched from).
bool isHttpAddress (const juce::URL& url);

// GET of an http or https address through the framework's URL streams, with the
// extra header lines given, following at most 5 redirects. Nothing for another
// scheme, when no stream opens, or when the body exceeds maxPictureBodyBytes.
// The answer's status is not examined: whatever body arrives is returned.
std::optional<juce::MemoryBlock> fetchPictureBytes (const juce::URL& url, const juce::String& extraHeaders,
                                                    int connectionTimeoutMs);

// The whole file; nothing when it cannot be read or exceeds maxPictureBodyBytes.
std::optional<juce::MemoryBlock> readPictureFile (const juce::File& file);
