/*
 * Checks two things: that long JSON string contents are found by offset and length with ids taken
 * from the content, and that the packer sends each long string once per event id and refers to it
 * by id after that. In the parts list, counts are runs of body bytes, [length,id] marks content
 * sent in the body and now held, and a bare id stands for held content that is left out of the
 * body.
 */
#include "platform/webview/LongStringScan.h"
#include "platform/webview/PageEventPacker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
HttpBytes bytesOf (std::string text)
{
    return std::make_shared<const std::string> (std::move (text));
}

std::vector<std::string> contentsOf (const std::string& text, const std::vector<LongString>& found)
{
    std::vector<std::string> contents;

    for (const auto& s : found)
        contents.push_back (text.substr (s.offset, s.length));

    return contents;
}
} // namespace

TEST (LongStringScan, FindsTheContentOfLongStringsOnlyAndSkipsEscapedQuotes)
{
    const std::string a (10, 'a'), b (12, 'b');
    // The "esc" value holds an escaped quote and ends in an escaped backslash, so the scan has to
    // skip \" and end the string at the quote that follows \\.
    const std::string text = R"({"key":")" + a + R"(","short":"x","esc":"b\"b)" + b + R"(\\","k":")" + b + R"("})";

    // a has exactly 10 characters and is found, so a length equal to the limit counts as long.
    const auto found = findLongStrings (text, 10);

    // Contents are the raw bytes between the quotes, with escapes left as written.
    EXPECT_EQ (contentsOf (text, found), (std::vector<std::string> { a, "b\\\"b" + b + "\\\\", b }));

    for (const auto& s : found)
        EXPECT_EQ (s.id.size(), 64u);

    EXPECT_EQ (findLongStrings (text, 40).size(), 0u);
    EXPECT_EQ (findLongStrings ("no quotes at all", 1).size(), 0u);
    EXPECT_EQ (findLongStrings (R"("unterminated long string)", 1).size(), 0u);
}

TEST (LongStringScan, IdsAreSha256OfTheContentAloneWithLongRunsHashedByBlocks)
{
    const std::string x (1024, 'x');
    const std::string y (contentIdBlockSize + 5, 'y');
    const std::string exactBlock (contentIdBlockSize, 'y');
    const std::string text = "[\"" + x + "\",\"" + y + "\",\"" + exactBlock + "\",\"" + x + "\"]";

    const auto found = findLongStrings (text, 1024);
    ASSERT_EQ (found.size(), 4u);

    // SHA-256 (0x00 | content); for a run longer than a block, SHA-256 (0x01 |
    // the digests of its blocks, each SHA-256 (0x00 | block)). Digests from
    // Python's hashlib.
    EXPECT_EQ (found[0].id, "77942448051152f6eb534e25436ade9247693deed95190fbe14af341ac771514");
    EXPECT_EQ (found[1].id, "ed076ff853146805666d649389fdc308685bb8bf3f680bccb3d311962690f3d4");
    EXPECT_EQ (found[2].id, "cc9ec4936cbe7cc95b8e43b12bb949e0dc70cf15f7640cf07cb4444c64c4a414");
    // The same content at another offset gets the same id, because only the content is hashed.
    EXPECT_EQ (found[3].id, found[0].id);
}

TEST (PageEventPacker, SendsEachLongStringOnceAndThenRefersToIt)
{
    const std::string a (8, 'a'), b (8, 'b'), c (8, 'c');
    PageEventPacker packer;

    const auto packOnce = [&] (const juce::String& eventId, const std::string& text)
    {
        const auto shared = bytesOf (text);
        return packer.pack (eventId, shared, findLongStrings (text, 8));
    };

    // a occurs twice, so only its first occurrence travels in the body.
    const auto first = R"({"p":")" + a + R"(","q":")" + b + R"(","r":")" + a + R"("})";
    const auto packed1 = packOnce ("pictures", first);
    const auto idA = findLongStrings (first, 8)[0].id, idB = findLongStrings (first, 8)[1].id;

    // Traced: {"p":" is 6 bytes, a goes as [8,idA], ","q":" is 7 bytes, b goes as [8,idB], 7 more
    // bytes, then idA alone because a is already held, then "} as 2.
    EXPECT_EQ (packed1.parts, "[6,[8,\"" + idA + "\"],7,[8,\"" + idB + "\"],7,\"" + idA + "\",2]");
    EXPECT_EQ (*packed1.body, R"({"p":")" + a + R"(","q":")" + b + R"(","r":")" + std::string (R"("})"));
    EXPECT_EQ (packer.getHeldCount(), 2u);

    // Only the changed field and the new string travel; b is no longer used.
    const auto second = R"({"p":")" + a + R"(","d":"new","s":")" + c + R"("})";
    const auto packed2 = packOnce ("pictures", second);
    const auto idC = findLongStrings (second, 8)[1].id;

    // 17 is the length of ","d":"new","s":". The held set of an event id becomes what its latest
    // pack used, so b is dropped, c is added and the count stays 2.
    EXPECT_EQ (packed2.parts, "[6,\"" + idA + "\",17,[8,\"" + idC + "\"],2]");
    EXPECT_EQ (*packed2.body, std::string (R"({"p":")") + R"(","d":"new","s":")" + c + R"("})");
    EXPECT_EQ (packer.getHeldCount(), 2u);

    // Another event id keeps its own strings; sending it whole frees them.
    const auto third = "[\"" + b + "\"]";
    // b is held under "pictures" but is sent again here, because strings are held per event id.
    const auto packed3 = packOnce ("other", third);
    EXPECT_EQ (packed3.parts, "[2,[8,\"" + idB + "\"],2]");
    EXPECT_EQ (packer.getHeldCount(), 3u);
    packer.sentWhole ("other");
    EXPECT_EQ (packer.getHeldCount(), 2u);
    packer.sentWhole ("pictures");
    EXPECT_EQ (packer.getHeldCount(), 0u);
}

TEST (PageEventPacker, ABodyWithNothingHeldIsTheTextItselfUncopied)
{
    PageEventPacker packer;
    const auto text = bytesOf (R"({"p":")" + std::string (8, 'a') + R"("})");
    const auto packed = packer.pack ("e", text, findLongStrings (*text, 8));

    EXPECT_EQ (packed.body, text);
    // "plain text" has 10 bytes and no long strings, so its parts are a single count.
    EXPECT_EQ (packer.pack ("e", bytesOf ("plain text"), {}).parts, "[10]");
    // The second pack for "e" used no strings, so the one held from the first pack is released.
    EXPECT_EQ (packer.getHeldCount(), 0u);
}
