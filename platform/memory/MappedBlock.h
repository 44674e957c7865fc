#pragma once

#include <cstddef>

// A block of bytes of a fixed size that, when large, lives in memory mapped
// from the system for it alone and goes back to the system the moment the
// block goes, whatever the C library's allocator has come to keep.
//
// glibc's malloc maps a large block of its own only while the block is larger
// than a threshold that rises with the largest mapped block freed so far (up
// to 32 MB). Below it, the block comes from the calling thread's arena and,
// once freed, stays there: what ends at the top of an arena of a thread other
// than the main one stays resident until the arena's top passes twice the
// threshold, and malloc_trim() does not hand it back either. Large bytes that
// are kept a while (a held picture) and made on worker threads therefore take
// this way: a worker's arena then holds no more than the work of one item.
//
// A small block, and under AddressSanitizer every block (its allocator checks
// the block's bounds), comes from operator new instead.
//
// Move-only; the bytes may be read from any thread.
class MappedBlock
{
public:
    // Blocks of at least this size are mapped (the threshold glibc starts with).
    static constexpr std::size_t mappedFromSize = 128 * 1024;

    MappedBlock() noexcept = default;

    // A block of `size` bytes, uninitialised; throws std::bad_alloc when the
    // system has no memory for it.
    explicit MappedBlock (std::size_t size);

    // A block holding a copy of these bytes.
    static MappedBlock copyOf (const void* data, std::size_t size);

    ~MappedBlock();

    MappedBlock (MappedBlock&& other) noexcept;
    MappedBlock& operator= (MappedBlock&& other) noexcept;
    MappedBlock (const MappedBlock&) = delete;
    MappedBlock& operator= (const MappedBlock&) = delete;

    char* data() noexcept { return bytes; }
    const char* data() const noexcept { return bytes; }
    std::size_t size() const noexcept { return length; }

    // True when the block's memory is a mapping of its own.
    bool isMapped() const noexcept { return mapped; }

    // The same bytes.
    bool operator== (const MappedBlock& other) const noexcept;
    bool operator!= (const MappedBlock& other) const noexcept { return ! operator== (other); }

private:
    void release() noexcept;

    char* bytes = nullptr;
    std::size_t length = 0;
    bool mapped = false;
};
