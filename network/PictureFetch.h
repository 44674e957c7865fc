#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

// Reading a picture's bytes whole from an address or a local file, with a cap
// on what is taken into memory and on the time it may take.

// Bodies and files larger than this count as no picture.
inline constexpr std::size_t maxPictureBodyBytes = 64u * 1024u * 1024u;

// Connecting to a picture's host may take as long as the framework's default
// time-out for it.
inline constexpr std::chrono::milliseconds pictureConnectTimeout { 30000 };

// A whole picture transfer ends within this time. A phone picture of 5 MB
// needs 40 s over a 1 Mbit/s link; twice that still ends a transfer that
// drips, stalls or never answers, so a download thread is never held for ever
// and the plug-in can always be unloaded.
inline constexpr std::chrono::milliseconds pictureFetchTimeout { 120000 };

// GET of an http or https address, with the extra headers given, following at
// most 5 redirects. Nothing for another scheme, when no answer comes within
// pictureFetchTimeout, when `shouldStop` answers true first, or when the body
// exceeds maxPictureBodyBytes. The answer's status is not examined: whatever
// body arrives is returned.
std::optional<juce::MemoryBlock> fetchPictureBytes (const juce::URL& url, const juce::StringPairArray& headers,
                                                    const std::function<bool()>& shouldStop = {});

// The whole file; nothing when it is not a regular file, cannot be read or
// exceeds maxPictureBodyBytes. Never waits for a writer (a FIFO, a device).
std::optional<juce::MemoryBlock> readPictureFile (const juce::File& file);
