#pragma once

#include "platform/http/HttpBodyBudget.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A request body as it arrives: kept in blocks, each charged to the server's
// budget when it is made and none larger than what is known to be still to
// come; joined into one string once complete, each block let go of as soon as
// it has been copied. A block holds a quarter of what has arrived before it,
// from 64 KiB to 1 MiB, so what a body holds runs ahead of what has arrived by
// no more than a quarter (or 64 KiB), whatever length the request announced,
// a large body takes few blocks, and joining it costs one block more than the
// body, not twice the body.
class HttpBodyBuffer
{
public:
    static constexpr std::size_t smallestBlock = 64 * 1024;
    static constexpr std::size_t largestBlock = 1024 * 1024;

    // For append(): the body's length is not known (chunked transfer coding).
    static constexpr std::size_t unknownLength = static_cast<std::size_t> (-1);

    explicit HttpBodyBuffer (HttpBodyBudget* budget = nullptr);
    ~HttpBodyBuffer();

    HttpBodyBuffer (const HttpBodyBuffer&) = delete;
    HttpBodyBuffer& operator= (const HttpBodyBuffer&) = delete;

    // Appends bytes; toCome is how many more the body is known to have after
    // these, or unknownLength. Throws std::bad_alloc when memory runs out; what
    // was appended before stays.
    void append (const char* data, std::size_t size, std::size_t toCome);

    // The whole body, the buffer empty afterwards. Its charge stays until
    // release(): a body is counted while it is being answered too. Throws
    // std::bad_alloc when memory runs out (nothing is lost then).
    std::string take();

    // Gives back the charge of the body taken last.
    void release();

    // Drops what is held and gives back every charge.
    void clear();

    // Bytes appended since the last take() or clear().
    std::size_t size() const { return received; }

    // Memory charged: the blocks, and a body taken but not yet released.
    std::size_t heldBytes() const { return blockCharge + takenCharge; }

    // Bytes the last block can still take without another being made.
    std::size_t spareBytes() const;

    // Tests only: the next block made, by any buffer, fails as if memory had
    // run out.
    static void failNextAllocationForTesting();

private:
    struct Block;
    struct BlockDeleter { void operator() (Block* block) const; };
    using BlockPointer = std::unique_ptr<Block, BlockDeleter>;

    static BlockPointer makeBlock (std::size_t capacity);
    void charge (std::size_t bytes);

    HttpBodyBudget* budget;
    std::vector<BlockPointer> blocks;
    std::size_t received = 0;
    std::size_t blockCharge = 0;   // the blocks' capacity
    std::size_t takenCharge = 0;   // the body taken last, until released
};
