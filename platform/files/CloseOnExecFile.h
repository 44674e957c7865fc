#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

// Whole-file reads and writes whose descriptors are close-on-exec from the
// moment they exist, so a process the host starts while a picture is being
// written or read never inherits one.
namespace veltrix
{
// The file's bytes, read whole; false when it is not a regular file, is larger
// than maxBytes, or cannot be opened or read to its end. Never waits for a
// writer: a FIFO or a device is refused without blocking.
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes,
                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Writes the bytes to a new file beside `file` and renames that over `file`, so a
// reader never sees half a file; false (and nothing left behind) on failure.
// The file is readable and writable by its owner only (0600).
bool replaceFileWithData (const juce::File& file, const void* data, std::size_t size);
} // namespace veltrix
