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

// Independent reference: the last 16 hexadecimal digits of the UUID's text,
// parsed by the C library, written in base 36 by repeated division.
std::string reference (const juce::Uuid& uuid)
{
    const auto hex = uuid.toString().removeCharacters ("-").toLowerCase().toStdString();
    const auto value = std::stoull (hex.substr (hex.size() - 16), nullptr, 16);

    if (value == 0)
        return "0";

    std::string digits;

    for (auto v = value; v > 0; v /= 36)
        digits.insert (digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);

    return digits;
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

// Random (version 4) UUIDs: 13 characters from the alphabet, starting with 1,
// 2 or 3, matching the independent reference.
TEST (ToBase36Id, RandomUuids)
{
    std::set<std::string> seen;

    for (int i = 0; i < 2000; ++i)
    {
        const juce::Uuid uuid;
        const auto id = toBase36Id (uuid).toStdString();

        ASSERT_EQ (id.size(), 13u) << id;
        ASSERT_TRUE (id[0] == '1' || id[0] == '2' || id[0] == '3') << id;
        ASSERT_EQ (id.find_first_not_of ("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
        ASSERT_EQ (id, reference (uuid));
        seen.insert (id);
    }

    EXPECT_EQ (seen.size(), 2000u);
}
