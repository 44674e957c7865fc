#pragma once

#include "platform/memory/MappedBlock.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <limits>

// Whole-file reads and writes whose descriptors are close-on-exec from the
// moment they exist, so a process the host starts while a picture is being
// written or read never inherits one.
namespace veltrix
{
// Which file a read took its bytes from, as the open descriptor showed it: the
// file itself (device and inode) and what changes with its content (size, time
// of the last change of its data, and of its data or attributes). Two equal
// identities are the same file, not rewritten in between.
struct FileIdentity
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1;        // -1: no file
    std::int64_t modifiedNs = 0;   // st_mtim
    std::int64_t changedNs = 0;    // st_ctim: the system sets it; a program cannot set it back

    bool isValid() const noexcept { return size >= 0; }
    bool operator== (const FileIdentity& other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size
            && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

// How a whole-file read opens and checks the file.
struct WholeFileRead
{
    // A larger file is refused before anything of it is read.
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();

    // Refuse a name that is itself a symbolic link, instead of reading where
    // it leads (the folders above it are followed).
    bool refuseSymbolicLink = false;

    // When valid, the opened file must be this very file, unchanged.
    FileIdentity expected;
};

// The file's bytes, read whole; false when it is not a regular file, is larger
// than maxBytes, or cannot be opened or read to its end. Never waits for a
// writer: a FIFO or a device is refused without blocking.
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes,
                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The same read, opened and checked as `how` says. The size and identity are
// those of the open descriptor, so a file swapped under the name between a
// look and the read is never taken for the one looked at. `readFrom`, when
// given, receives the identity of the file the bytes came from.
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes, const WholeFileRead& how,
                    FileIdentity* readFrom = nullptr);

// The same, into a block that, when large, goes back to the system once let go
// of (see MappedBlock): for reads on worker threads. Throws std::bad_alloc
// when there is no memory for the file.
bool readWholeFile (const juce::File& file, MappedBlock& bytes, const WholeFileRead& how,
                    FileIdentity* readFrom = nullptr);

// Writes the bytes to a new file beside `file` and renames that over `file`, so a
// reader never sees half a file; false (and nothing left behind) on failure.
// The file is readable and writable by its owner only (0600).
bool replaceFileWithData (const juce::File& file, const void* data, std::size_t size);
} // namespace veltrix
