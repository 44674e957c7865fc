/*
 * Owns one byte buffer. With mapsBlocks set and size at least mappedFromSize, it comes from an
 * anonymous private mmap; otherwise it comes from operator new. The mapped flag records which, so
 * release frees it the matching way. Moves hand the buffer over and leave the source empty.
 */
#include "platform/memory/MappedBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace
{
#if defined (__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block comes from operator new.
constexpr bool mapsBlocks = false;
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
constexpr bool mapsBlocks = false;
 #else
constexpr bool mapsBlocks = true;
 #endif
#else
constexpr bool mapsBlocks = true;
#endif

std::size_t mappedLength (std::size_t size)
{
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    // Rounds up to whole pages; with 4096-byte pages, 5000 becomes 8192, the same length munmap
    // later receives.
    return (size + page - 1) / page * page;
}
} // namespace

MappedBlock::MappedBlock (std::size_t size)
{
    // A zero size leaves bytes null and length 0, and no memory is taken.
    if (size == 0)
        return;

    if (mapsBlocks && size >= mappedFromSize)
    {
        void* memory = mmap (nullptr, mappedLength (size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        bytes = static_cast<char*> (memory);
        mapped = true;
    }
    else
    {
        bytes = static_cast<char*> (::operator new (size));
    }

    length = size;
}

MappedBlock MappedBlock::copyOf (const void* data, std::size_t size)
{
    // Null data gives an empty block whatever size says.
    MappedBlock block (data != nullptr ? size : 0);
    if (block.length > 0)
        std::memcpy (block.bytes, data, block.length);
    return block;
}

MappedBlock::~MappedBlock()
{
    release();
}

MappedBlock::MappedBlock (MappedBlock&& other) noexcept
    : bytes (std::exchange (other.bytes, nullptr)),
      length (std::exchange (other.length, 0)),
      mapped (std::exchange (other.mapped, false))
{
}

MappedBlock& MappedBlock::operator= (MappedBlock&& other) noexcept
{
    // Without this check, self-assignment would release the very buffer it then takes.
    if (this != &other)
    {
        release();
        bytes = std::exchange (other.bytes, nullptr);
        length = std::exchange (other.length, 0);
        mapped = std::exchange (other.mapped, false);
    }
    return *this;
}

bool MappedBlock::operator== (const MappedBlock& other) const noexcept
{
    // Compares contents, not addresses; two empty blocks are equal.
    return length == other.length && (length == 0 || std::memcmp (bytes, other.bytes, length) == 0);
}

void MappedBlock::release() noexcept
{
    if (bytes == nullptr)
        return;

    if (mapped)
        munmap (bytes, mappedLength (length));
    else
        ::operator delete (bytes);

    // Resetting the fields makes a later release or the destructor do nothing.
    bytes = nullptr;
    length = 0;
    mapped = false;
}
