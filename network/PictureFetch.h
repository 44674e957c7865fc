#pragma once

#include "platform/memory/MappedBlock.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>

// Reading a picture's bytes whole from an address or a local file, with a cap
// on what is taken into memory and on the time it may take.

// Bodies and files larger than this count as no picture.
inline constexpr std::size_t maxPictureBodyBytes = 64u * 1024u * 1024u;

// GET of an http or https address, with the extra headers given, following at
// most 5 redirects, within the limits of network/TransferLimits.h. Nothing
// for another scheme, when the link is dead or stalls or a limit passes, when
// `shouldStop` answers true first, or when the body exceeds
// maxPictureBodyBytes. The answer's status is not examined: whatever body
// arrives is returned, in a block that goes back to the system once let go of
// (see MappedBlock): downloads run on worker threads.
std::optional<MappedBlock> fetchPictureBytes (const juce::URL& url, const juce::StringPairArray& headers,
                                                    const std::function<bool()>& shouldStop = {});

// The whole file; nothing when it is not a regular file, cannot be read or
// exceeds maxPictureBodyBytes. Never waits for a writer (a FIFO, a device).
std::optional<MappedBlock> readPictureFile (const juce::File& file);
