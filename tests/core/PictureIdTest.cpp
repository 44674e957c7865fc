#include <gtest/gtest.h>

#include "core/PictureId.h"

#include <cstdint>
#include <set>
#include <string>

namespace
{
juce::Uuid uuidWithTail (std::uint64_t tail, std::uint8_t headByte = 0)
{
    juce::uint8 raw[16];

    for (int i = 0; i < 8; ++i)
        raw[i] = headByte;

    for (int i = 0; i < 8; ++i)
        raw[8 + i] = (juce::uint8) (tail >> (56 - 8 * i));

    return juce::Uuid (raw);
}
} // namespace

TEST (ToBase36Id, KnownValues)
{
    EXPECT_EQ (toBase36Id (uuidWithTail (0)), "0");
    EXPECT_EQ (toBase36Id (uuidWithTail (0, 0xAB)), "0") << "only bytes 8 to 15 count";
    EXPECT_EQ (toBase36Id (juce::Uuid::null()), "0");
    EXPECT_EQ (toBase36Id (uuidWithTail (1)), "1");
    EXPECT_EQ (toBase36Id (uuidWithTail (35)), "z");
    EXPECT_EQ (toBase36Id (uuidWithTail (36)), "10");
    EXPECT_EQ (toBase36Id (uuidWithTail (0x0123456789abcdefULL)), "mf9g063v08f");
    EXPECT_EQ (toBase36Id (uuidWithTail (0x8000000000000000ULL)), "1y2p0ij32e8e8") << "unsigned: the top bit is a value bit";
    EXPECT_EQ (toBase36Id (uuidWithTail (0xBFFFFFFFFFFFFFFFULL)), "2x41irsmllclb");
    EXPECT_EQ (toBase36Id (uuidWithTail (0xFFFFFFFFFFFFFFFFULL)), "3w5e11264sgsf");

    // From text, dashed as the framework writes it.
    EXPECT_EQ (toBase36Id (juce::Uuid ("00000000-0000-0000-0000-000000000000")), "0");
    EXPECT_EQ (toBase36Id (juce::Uuid ("ffffffff-ffff-ffff-0000-000000000024")), "10");
}

TEST (ToBase36Id, HeadBytesAreIgnored)
{
    EXPECT_EQ (toBase36Id (uuidWithTail (123456789, 0x00)), toBase36Id (uuidWithTail (123456789, 0xFF)));
}

// Random (version 4) UUIDs as the framework writes them, with their ids
// worked out apart from this code (Python's int (id, 36) gives back the value
// of the UUID's last 16 hexadecimal digits).
TEST (ToBase36Id, VersionFourUuids)
{
    const std::pair<const char*, const char*> cases[] = {
        { "1c587cb2-4b64-49c1-9297-c7dd427d4761", "2894ti3s27kv5" },
        { "06aebdd7-7d5f-4711-ae33-fcbee79a6794", "2ndagn8nhdnys" },
        { "73975473-76df-4784-84ba-05715c9410db", "20nuludijo9gb" },
        { "d6ab7e11-6b12-4dec-843a-e9c31e77d451", "20e2boqqzoms1" },
        { "c78b8013-7dd2-4d50-b4fe-4f3202086283", "2r348y8ezittv" },
        { "cce34a8c-7099-44d9-9a41-977dfd8b4d37", "2cg60bjtyhf7b" },
    };

    for (const auto& [uuid, id] : cases)
        EXPECT_EQ (toBase36Id (juce::Uuid (uuid)), id) << uuid;
}

// Fresh random UUIDs: 13 characters from the alphabet, starting with 1 or 2
// (the variant bits put the value from 2^63, "1y2p0ij32e8e8", to just under
// 3 * 2^62, "2x41irsmllclb"), all different.
TEST (ToBase36Id, RandomUuids)
{
    std::set<std::string> seen;

    for (int i = 0; i < 2000; ++i)
    {
        const juce::Uuid uuid;
        const auto id = toBase36Id (uuid).toStdString();

        ASSERT_EQ (id.size(), 13u) << id;
        ASSERT_TRUE (id[0] == '1' || id[0] == '2') << id;
        ASSERT_EQ (id.find_first_not_of ("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
        seen.insert (id);
    }

    EXPECT_EQ (seen.size(), 2000u);
}
