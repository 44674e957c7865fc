#include "platform/http/HttpBodyBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace
{
// Blocks of this size or more are mapped on their own, so that letting go of
// one gives its memory back to the system at once (from the heap it could stay
// with the process, and joining a body would hold it twice).
constexpr std::size_t smallestMappedBlock = 16 * 1024;

// The first block of a body of unknown length, and the least by which such a
// body grows.
constexpr std::size_t smallestGrowth = 4 * 1024;

std::atomic<bool> failNextBlock { false };
} // namespace

struct HttpBodyBuffer::Block
{
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool mapped = false;
};

void HttpBodyBuffer::BlockDeleter::operator() (Block* block) const
{
    if (block->mapped)
        ::munmap (block->data, block->capacity);
    else
        std::free (block->data);

    delete block;
}

HttpBodyBuffer::HttpBodyBuffer (HttpBodyBudget* b) : budget (b)
{
}

HttpBodyBuffer::~HttpBodyBuffer()
{
    clear();
}

void HttpBodyBuffer::failNextAllocationForTesting()
{
    failNextBlock = true;
}

HttpBodyBuffer::BlockPointer HttpBodyBuffer::makeBlock (std::size_t capacity)
{
    if (failNextBlock.exchange (false))
        throw std::bad_alloc();

    BlockPointer block (new Block);
    block->capacity = capacity;

    if (capacity >= smallestMappedBlock)
    {
        void* mapped = ::mmap (nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);

        if (mapped == MAP_FAILED)
            throw std::bad_alloc();

        block->data = static_cast<char*> (mapped);
        block->mapped = true;
    }
    else
    {
        block->data = static_cast<char*> (std::malloc (capacity));

        if (block->data == nullptr)
            throw std::bad_alloc();
    }

    return block;
}

std::size_t HttpBodyBuffer::spareBytes() const
{
    return blocks.empty() ? 0 : blocks.back()->capacity - blocks.back()->used;
}

void HttpBodyBuffer::charge (std::size_t bytes)
{
    blockCharge += bytes;

    if (budget != nullptr)
        budget->take (bytes);
}

void HttpBodyBuffer::append (const char* data, std::size_t size, std::size_t toCome)
{
    while (size > 0)
    {
        if (blocks.empty() || blocks.back()->used == blocks.back()->capacity)
        {
            // A quarter of what has arrived, within the bounds of a block and
            // of what the budget has left (these bytes always fit).
            auto capacity = std::clamp (received / 4, smallestBlock, largestBlock);
            capacity = toCome == unknownLength ? std::min (capacity, std::max (size, std::max (smallestGrowth, received)))
                                               : std::min (capacity, size + toCome);

            if (budget != nullptr)
                capacity = std::max (size, std::min (capacity, budget->getLeft()));

            if (blocks.size() == blocks.capacity())
                blocks.reserve (std::max<std::size_t> (16, blocks.size() * 2));

            blocks.push_back (makeBlock (capacity));
            charge (capacity);
        }

        auto& block = *blocks.back();
        const auto count = std::min (size, block.capacity - block.used);
        std::memcpy (block.data + block.used, data, count);
        block.used += count;
        received += count;
        data += count;
        size -= count;
    }
}

std::string HttpBodyBuffer::take()
{
    std::string body;
    body.reserve (received);

    // From here on nothing can fail. Each block goes once copied; the body
    // keeps the charge of what it holds until release().
    for (auto& block : blocks)
    {
        body.append (block->data, block->used);
        block.reset();
    }

    blocks.clear();
    received = 0;

    if (budget != nullptr)
    {
        budget->give (blockCharge);
        budget->take (body.size());
    }

    blockCharge = 0;
    takenCharge += body.size();
    return body;
}

void HttpBodyBuffer::release()
{
    if (budget != nullptr)
        budget->give (takenCharge);

    takenCharge = 0;
}

void HttpBodyBuffer::clear()
{
    blocks.clear();
    received = 0;

    if (budget != nullptr)
        budget->give (blockCharge + takenCharge);

    blockCharge = takenCharge = 0;
}
