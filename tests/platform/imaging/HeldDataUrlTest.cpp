/*
 * Tests HeldDataUrl, which holds a JPEG data URL either as raw bytes made by ofJpegBytes or as a
 * string it is given. For bytes it checks toString and writeTextInto against known Base64 results,
 * and checks that getTextLength matches them. For text it checks that the string comes back
 * sharing its storage. Equality compares the URL text whichever way it is held, while
 * sharesStorageWith compares only storage.
 */
#include <gtest/gtest.h>

#include "platform/imaging/HeldDataUrl.h"

#include <string>

// A data URL held as its bytes gives the very text a data URL of those bytes
// has: the JPEG prefix and the standard Base64 with "=" padding.
TEST (HeldDataUrl, BytesGiveTheirDataUrlText)
{
    struct Case
    {
        std::string bytes;
        juce::String expected;
    };

    // Lengths 0 to 4 cover each padding case: 1 byte needs 4 characters ending "==", 2 bytes 4
    // ending "=", 3 bytes exactly 4, and 4 bytes 8 ending "==". The 48 bytes are a multiple of 3,
    // so their 64 characters carry no padding.
    const Case cases[] = {
        { std::string(), "data:image/jpeg;base64," },
        { std::string ("\xff", 1), "data:image/jpeg;base64,/w==" },
        { std::string ("\xff\xd8", 2), "data:image/jpeg;base64,/9g=" },
        { std::string ("\xff\xd8\xff", 3), "data:image/jpeg;base64,/9j/" },
        { std::string ("\xff\xd8\xff\xe0", 4), "data:image/jpeg;base64,/9j/4A==" },
        { std::string ("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f"
                       "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf", 48),
          "data:image/jpeg;base64,ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        const auto held = HeldDataUrl::ofJpegBytes (c.bytes.data(), c.bytes.size());
        EXPECT_TRUE (held.isHeldAsBytes());
        ASSERT_NE (held.getHeldBytes(), nullptr);
        EXPECT_EQ (held.getHeldBytes()->size(), c.bytes.size());   // the bytes, not their text
        EXPECT_EQ (held.toString(), c.expected);
        EXPECT_EQ (held.getTextLength(), (std::size_t) c.expected.getNumBytesAsUTF8());

        // A '#' guard byte on each side of a buffer exactly getTextLength long catches a write
        // before the start, a write past the end, or a trailing terminator.
        std::string written (held.getTextLength() + 2, '#');
        held.writeTextInto (written.data() + 1);
        EXPECT_EQ (written, "#" + c.expected.toStdString() + "#");   // exactly its length, no terminator
    }
}

TEST (HeldDataUrl, TextIsGivenBackUnchanged)
{
    const juce::String texts[] = { "", "data:image/jpeg;base64,/9j/", "odd \"text\"", juce::String::fromUTF8 ("caf\xc3\xa9") };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const HeldDataUrl held (text);
        EXPECT_FALSE (held.isHeldAsBytes());
        EXPECT_EQ (held.isEmpty(), text.isEmpty());
        EXPECT_EQ (held.toString().getCharPointer().getAddress(), text.getCharPointer().getAddress());   // shared, not copied
        EXPECT_EQ (held.getTextLength(), text.getNumBytesAsUTF8());
    }
    EXPECT_FALSE (HeldDataUrl::ofJpegBytes (nullptr, 0).isEmpty());   // a data URL, if of nothing
}

TEST (HeldDataUrl, SameStorageAndSameText)
{
    const std::string jpeg ("\xff\xd8\xff\xe0", 4);
    const auto bytes = HeldDataUrl::ofJpegBytes (jpeg.data(), jpeg.size());
    const auto copy = bytes;
    const auto sameBytesElsewhere = HeldDataUrl::ofJpegBytes (jpeg.data(), jpeg.size());
    const HeldDataUrl sameText ("data:image/jpeg;base64,/9j/4A==");
    const HeldDataUrl otherText ("data:image/jpeg;base64,/9j/");

    // Only a copy shares storage: the same bytes given again, or the same URL given as text, are
    // separate storage even though they compare equal below.
    EXPECT_TRUE (copy.sharesStorageWith (bytes));
    EXPECT_FALSE (sameBytesElsewhere.sharesStorageWith (bytes));
    EXPECT_FALSE (sameText.sharesStorageWith (bytes));

    EXPECT_TRUE (copy == bytes);
    EXPECT_TRUE (sameBytesElsewhere == bytes);
    // == compares the URL text, so a byte-held URL equals a text-held one with the identical
    // string, in either order; 3 bytes give different Base64 and are unequal.
    EXPECT_TRUE (sameText == bytes);
    EXPECT_TRUE (bytes == sameText);
    EXPECT_FALSE (otherText == bytes);
    EXPECT_FALSE (HeldDataUrl::ofJpegBytes (jpeg.data(), 3) == bytes);
}
