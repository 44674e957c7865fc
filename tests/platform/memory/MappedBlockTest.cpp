#include <gtest/gtest.h>

#include "platform/memory/MappedBlock.h"
#include "support/Sanitizers.h"

#include <string>

namespace
{
using veltrix::test::underAddressSanitizer;
} // namespace

// A block holds a copy of its bytes, whatever its size; a large one in a
// mapping of its own, a small one from the allocator.
TEST (MappedBlock, HoldsACopyOfItsBytes)
{
    struct Case
    {
        std::size_t size;
        bool mapped;
    };

    const Case cases[] = {
        { 0, false },
        { 1, false },
        { MappedBlock::mappedFromSize - 1, false },
        { MappedBlock::mappedFromSize, ! underAddressSanitizer },
        { 5 * 1024 * 1024 + 3, ! underAddressSanitizer },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        std::string bytes (c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (i * 7 + i / 251);

        auto block = MappedBlock::copyOf (bytes.data(), bytes.size());
        EXPECT_EQ (block.size(), c.size);
        EXPECT_EQ (block.isMapped(), c.mapped);
        EXPECT_EQ (std::string (block.data(), block.size()), bytes);

        // Moved, the bytes go along and the block left behind is empty.
        auto moved = std::move (block);
        EXPECT_EQ (block.size(), 0u);
        EXPECT_EQ (block.data(), nullptr);
        EXPECT_EQ (std::string (moved.data(), moved.size()), bytes);

        EXPECT_TRUE (moved == MappedBlock::copyOf (bytes.data(), bytes.size()));
        if (! bytes.empty())
        {
            bytes.back() ^= 1;
            EXPECT_TRUE (moved != MappedBlock::copyOf (bytes.data(), bytes.size()));
        }
    }
}

// No bytes to copy make an empty block, whatever size is given with them.
TEST (MappedBlock, NothingToCopyMakesAnEmptyBlock)
{
    const auto block = MappedBlock::copyOf (nullptr, 1000);
    EXPECT_EQ (block.size(), 0u);
    EXPECT_EQ (block.data(), nullptr);
}
