#include <gtest/gtest.h>

#include "platform/imaging/ExifOrientation.h"
#include "support/ImageFixtures.h"

#include <memory>
#include <string>

using namespace veltrix::test;

namespace
{
// The bytes in a heap block of exactly their size, so that AddressSanitizer
// reports any read past the end.
int orientationOf (const Bytes& bytes)
{
    std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[bytes.size()]);
    std::copy (bytes.begin(), bytes.end(), exact.get());
    return readExifOrientation (exact.get(), bytes.size());
}

int tiffOrientationOf (const Bytes& bytes)
{
    std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[bytes.size()]);
    std::copy (bytes.begin(), bytes.end(), exact.get());
    return readTiffOrientation (exact.get(), bytes.size());
}

const Bytes& plainJpeg()
{
    static const Bytes jpeg = encodeJpeg (makeQuadrantImage (24, 16));
    return jpeg;
}

Bytes exifJpeg (int orientation, bool littleEndian = true)
{
    TiffOptions o;
    o.littleEndian = littleEndian;
    o.orientation = orientation;
    return insertSegments (plainJpeg(), { makeExifSegment (makeTiffBlock (o)) });
}

Bytes tiff (TiffOptions o) { return makeTiffBlock (o); }

Bytes xmpSegment()
{
    const std::string text = "http://ns.adobe.com/xap/1.0/";
    Bytes payload (text.begin(), text.end());
    payload.push_back (0);
    const std::string xml = "<x:xmpmeta><tiff:Orientation>6</tiff:Orientation></x:xmpmeta>";
    payload.insert (payload.end(), xml.begin(), xml.end());
    return makeSegment (0xE1, payload);
}
} // namespace

//==============================================================================
// Real JPEG files (JUCE's encoder, with its JFIF APP0) carrying every
// orientation in both byte orders.
TEST (ExifOrientation, RealJpegAllOrientationsBothByteOrders)
{
    const auto image = makeQuadrantImage (40, 24);

    for (const bool littleEndian : { true, false })
    {
        for (int o = 1; o <= 8; ++o)
        {
            SCOPED_TRACE (std::string (littleEndian ? "II" : "MM") + " orientation " + std::to_string (o));
            const auto jpeg = makeJpegWithOrientation (image, o, littleEndian);

            ASSERT_EQ (jpeg[2], 0xFF);
            ASSERT_EQ (jpeg[3], 0xE0) << "JUCE's JPEG starts with a JFIF APP0 segment";
            EXPECT_EQ (orientationOf (jpeg), o);

            // The spliced file is still a JPEG the framework decodes.
            const auto decoded = juce::ImageFileFormat::loadFrom (jpeg.data(), jpeg.size());
            ASSERT_TRUE (decoded.isValid());
            EXPECT_EQ (decoded.getWidth(), 40);
            EXPECT_EQ (decoded.getHeight(), 24);
        }
    }
}

// The whole road of a received JPEG: decode, read the orientation, turn
// upright. The picture's quadrants are red, lime / blue, white (top row /
// bottom row); each orientation's upright picture has them where the table
// says, worked out by hand from the orientation's meaning (colour compared
// with JPEG's tolerance at each quadrant's centre).
TEST (ExifOrientation, RealJpegDecodedAndTurnedUpright)
{
    const auto image = makeQuadrantImage (64, 32);
    const auto red = juce::Colours::red, lime = juce::Colours::lime, blue = juce::Colours::blue, white = juce::Colours::white;

    struct Case
    {
        int orientation;
        juce::Colour topLeft, topRight, bottomLeft, bottomRight;
    };

    const Case cases[] = {
        { 2, lime, red, white, blue },    // mirrored left to right
        { 3, white, blue, lime, red },    // turned half round
        { 4, blue, white, red, lime },    // mirrored top to bottom
        { 5, red, blue, lime, white },    // mirrored along the main diagonal
        { 6, blue, red, white, lime },    // turned a quarter clockwise
        { 7, white, lime, blue, red },    // mirrored along the other diagonal
        { 8, lime, white, red, blue },    // turned a quarter anticlockwise
    };

    for (const auto& c : cases)
    {
        const int o = c.orientation;
        SCOPED_TRACE ("orientation " + std::to_string (o));
        const auto jpeg = makeJpegWithOrientation (image, o, o % 2 == 0);
        const auto decoded = juce::ImageFileFormat::loadFrom (jpeg.data(), jpeg.size());
        ASSERT_TRUE (decoded.isValid());

        const int read = orientationOf (jpeg);
        ASSERT_EQ (read, o);

        const auto upright = applyExifOrientation (decoded, read);
        ASSERT_EQ (upright.getWidth(), o >= 5 ? 32 : 64);
        ASSERT_EQ (upright.getHeight(), o >= 5 ? 64 : 32);

        const int w = upright.getWidth(), h = upright.getHeight();
        const std::pair<juce::Point<int>, juce::Colour> quarters[] = {
            { { w / 4, h / 4 }, c.topLeft },         { { w * 3 / 4, h / 4 }, c.topRight },
            { { w / 4, h * 3 / 4 }, c.bottomLeft },  { { w * 3 / 4, h * 3 / 4 }, c.bottomRight },
        };

        for (const auto& [at, expected] : quarters)
        {
            const auto a = upright.getPixelAt (at.x, at.y);
            EXPECT_NEAR (a.getRed(), expected.getRed(), 24) << at.toString();
            EXPECT_NEAR (a.getGreen(), expected.getGreen(), 24) << at.toString();
            EXPECT_NEAR (a.getBlue(), expected.getBlue(), 24) << at.toString();
        }
    }
}

//==============================================================================
// The known edge cases and the bounds of every structure, as a table.
struct OrientationCase
{
    const char* name;
    Bytes bytes;
    int expected;
};

static std::vector<OrientationCase> orientationCases()
{
    const auto& jpeg = plainJpeg();
    const Bytes soi { 0xFF, 0xD8 };
    const Bytes eoi { 0xFF, 0xD9 };
    const Bytes sos = makeSegment (0xDA, Bytes (10, 0));
    const Bytes app0 = makeSegment (0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 });

    auto tiffWith = [] (auto modify) { TiffOptions o; o.orientation = 6; modify (o); return makeTiffBlock (o); };
    auto exifWith = [&] (auto modify) { return concat ({ soi, makeExifSegment (tiffWith (modify)), sos, eoi }); };

    std::vector<OrientationCase> cases;

    // Known cases.
    cases.push_back ({ "APP0 then Exif, II, 6", concat ({ soi, app0, makeExifSegment (tiffWith ([] (auto&) {})), sos, eoi }), 6 });
    cases.push_back ({ "APP0 then Exif, MM, 8", concat ({ soi, app0, makeExifSegment (tiffWith ([] (auto& o) { o.littleEndian = false; o.orientation = 8; })), sos, eoi }), 8 });
    cases.push_back ({ "XMP APP1 before Exif", insertSegments (jpeg, { xmpSegment(), makeExifSegment (tiffWith ([] (auto&) {})) }), 6 });
    cases.push_back ({ "PNG bytes", encodePng (makeQuadrantImage (8, 8)), 1 });
    cases.push_back ({ "GIF bytes", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B }, 1 });
    cases.push_back ({ "JPEG without Exif", jpeg, 1 });
    cases.push_back ({ "orientation 0", exifWith ([] (auto& o) { o.orientation = 0; }), 1 });
    cases.push_back ({ "orientation 9", exifWith ([] (auto& o) { o.orientation = 9; }), 1 });
    cases.push_back ({ "orientation 0xFFFF", exifWith ([] (auto& o) { o.orientation = 0xFFFF; }), 1 });
    cases.push_back ({ "directory offset beyond the block", exifWith ([] (auto& o) { o.directoryOffset = 4000; o.padToDirectory = false; }), 1 });
    cases.push_back ({ "directory offset near 2^32", exifWith ([] (auto& o) { o.directoryOffset = 0xFFFFFFFEu; o.padToDirectory = false; }), 1 });
    cases.push_back ({ "directory offset one past fitting", exifWith ([] (auto& o) { o.directoryOffset = 25; o.padToDirectory = false; }), 1 });
    {
        auto b = concat ({ soi, app0, sos, eoi });
        b[5] = 0x40; // APP0 declares 64 bytes, far past the end
        cases.push_back ({ "segment length past the end", b, 1 });
    }
    {
        auto b = concat ({ soi, makeSegment (0xE0, {}) });
        b[4] = 0xFF; b[5] = 0xFF; // oversized: 65535
        cases.push_back ({ "oversized segment length", b, 1 });
    }
    for (int length = 2; length < 16; ++length)
    {
        // An APP1 Exif segment with a short length field, followed by a whole
        // valid TIFF block that lies outside the segment: it must not be read.
        auto b = concat ({ soi, makeExifSegment (tiffWith ([] (auto&) {})), sos, eoi });
        b[4] = 0; b[5] = (std::uint8_t) length;
        cases.push_back ({ "Exif length below 16", b, 1 });
    }

    // Marker walk.
    cases.push_back ({ "empty", {}, 1 });
    cases.push_back ({ "SOI only", soi, 1 });
    cases.push_back ({ "five bytes", { 0xFF, 0xD8, 0xFF, 0xE1, 0x00 }, 1 });
    cases.push_back ({ "not SOI", concat ({ { 0xFF, 0xD9 }, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "Exif right after SOI", concat ({ soi, makeExifSegment (tiffWith ([] (auto&) {})) }), 6 });
    cases.push_back ({ "no 0xFF where a marker is due", concat ({ soi, { 0x00, 0xE1, 0x00, 0x10 }, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "fill byte before a marker (no special treatment)", concat ({ soi, { 0xFF }, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "Exif after start of scan", concat ({ soi, sos, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "Exif after end of image", concat ({ soi, eoi, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "length field below 2", concat ({ soi, { 0xFF, 0xE0, 0x00, 0x01 }, makeExifSegment (tiffWith ([] (auto&) {})) }), 1 });
    cases.push_back ({ "length field 2 then Exif", concat ({ soi, makeSegment (0xE2, {}), makeExifSegment (tiffWith ([] (auto&) {})) }), 6 });
    cases.push_back ({ "other segments before Exif", concat ({ soi, app0, makeSegment (0xE2, Bytes (300, 7)), makeSegment (0xFE, { 'h', 'i' }), makeExifSegment (tiffWith ([] (auto&) {})), sos }), 6 });
    cases.push_back ({ "segment ends exactly at the end (no room for another)", concat ({ soi, app0 }), 1 });
    cases.push_back ({ "Exif segment ends exactly at the end", concat ({ soi, makeExifSegment (tiffWith ([] (auto&) {})) }), 6 });
    cases.push_back ({ "APP1 too short for the Exif signature at the end", concat ({ soi, makeSegment (0xE0, {}), { 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f' } }), 1 });
    cases.push_back ({ "first Exif block counts (orientation 1, then 6)", concat ({ soi, makeExifSegment (tiffWith ([] (auto& o) { o.orientation = 1; })), makeExifSegment (tiffWith ([] (auto&) {})), sos }), 1 });
    cases.push_back ({ "first Exif block counts (unreadable, then 6)", concat ({ soi, makeExifSegment (tiffWith ([] (auto& o) { o.magic = 43; })), makeExifSegment (tiffWith ([] (auto&) {})), sos }), 1 });
    cases.push_back ({ "Exif without the two zero bytes is skipped", concat ({ soi, makeSegment (0xE1, { 'E', 'x', 'i', 'f', 'X', 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0 }), makeExifSegment (tiffWith ([] (auto&) {})), sos }), 6 });

    // TIFF block inside the Exif segment.
    {
        auto b = exifWith ([] (auto&) {});
        b[2 + 10] = 'I'; b[2 + 11] = 'M';
        cases.push_back ({ "byte order IM", b, 1 });
    }
    cases.push_back ({ "magic 43", exifWith ([] (auto& o) { o.magic = 43; }), 1 });
    cases.push_back ({ "orientation after other entries", exifWith ([] (auto& o) { o.entriesBefore = 5; o.orientation = 3; }), 3 });
    cases.push_back ({ "no orientation entry", exifWith ([] (auto& o) { o.entriesBefore = 3; o.includeOrientation = false; }), 1 });
    cases.push_back ({ "zero entries", exifWith ([] (auto& o) { o.includeOrientation = false; }), 1 });
    cases.push_back ({ "directory further into the block", exifWith ([] (auto& o) { o.directoryOffset = 40; o.orientation = 7; }), 7 });
    cases.push_back ({ "LONG type, II (first two bytes hold the value)", exifWith ([] (auto& o) { o.orientationType = 4; o.orientation = 5; }), 5 });
    cases.push_back ({ "LONG type, MM (first two bytes are zero)", exifWith ([] (auto& o) { o.littleEndian = false; o.orientationType = 4; o.orientation = 5; }), 1 });
    {
        // Entry count larger than the entries the segment holds: the walk stops
        // at the first entry that does not fit, the orientation is never reached.
        TiffOptions o;
        o.entriesBefore = 2;
        o.orientation = 6;
        auto t = makeTiffBlock (o);
        t.resize (8 + 2 + 12 * 2); // cut before the orientation entry
        cases.push_back ({ "entry count beyond the block", concat ({ soi, makeExifSegment (t), sos }), 1 });
    }
    {
        TiffOptions o;
        auto t = makeTiffBlock (o);
        t.resize (8); // header only: directory offset 8 = block size
        cases.push_back ({ "TIFF header only", concat ({ soi, makeExifSegment (t), sos }), 1 });
    }

    return cases;
}

TEST (ExifOrientation, TableOfCases)
{
    for (const auto& c : orientationCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (orientationOf (c.bytes), c.expected);
    }
}

// Every prefix of a valid Exif JPEG, each in an exactly-sized buffer: 1 until
// the Exif segment is complete, then the orientation.
TEST (ExifOrientation, EveryTruncationIsSafe)
{
    for (const bool littleEndian : { true, false })
    {
        const auto jpeg = makeJpegWithOrientation (makeQuadrantImage (16, 16), 6, littleEndian);

        // The Exif segment follows SOI and APP0.
        const size_t app0End = 4 + (((size_t) jpeg[4] << 8) | jpeg[5]);
        ASSERT_EQ (jpeg[app0End + 1], 0xE1);
        const size_t exifEnd = app0End + 2 + (((size_t) jpeg[app0End + 2] << 8) | jpeg[app0End + 3]);

        for (size_t n = 0; n <= jpeg.size(); ++n)
        {
            const Bytes prefix (jpeg.begin(), jpeg.begin() + (std::ptrdiff_t) n);
            // Reaching the Exif segment needs APP0's end plus four bytes;
            // reading it needs the whole segment.
            const int expected = (n >= exifEnd) ? 6 : 1;
            EXPECT_EQ (orientationOf (prefix), expected) << "prefix " << n;
        }
    }
}

TEST (ExifOrientation, NullPointerGivesOne)
{
    EXPECT_EQ (readExifOrientation (nullptr, 0), 1);
    EXPECT_EQ (readExifOrientation (nullptr, 1000), 1);
    EXPECT_EQ (readTiffOrientation (nullptr, 0), 1);
    EXPECT_EQ (readTiffOrientation (nullptr, 1000), 1);
}

TEST (ExifOrientation, SizeSmallerThanBufferLimitsTheRead)
{
    // The bytes after `size` must be ignored even though they exist.
    const auto jpeg = makeJpegWithOrientation (makeQuadrantImage (16, 16), 6, true);
    const size_t app0End = 4 + (((size_t) jpeg[4] << 8) | jpeg[5]);
    const size_t exifEnd = app0End + 2 + (((size_t) jpeg[app0End + 2] << 8) | jpeg[app0End + 3]);
    EXPECT_EQ (readExifOrientation (jpeg.data(), exifEnd - 1), 1);
    EXPECT_EQ (readExifOrientation (jpeg.data(), exifEnd), 6);
}

TEST (TiffOrientation, Direct)
{
    for (const bool littleEndian : { true, false })
    {
        for (int o = 0; o <= 10; ++o)
        {
            TiffOptions options;
            options.littleEndian = littleEndian;
            options.orientation = o;
            EXPECT_EQ (tiffOrientationOf (tiff (options)), (o >= 1 && o <= 8) ? o : 1) << o;
        }
    }

    EXPECT_EQ (tiffOrientationOf ({}), 1);
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 42, 0, 8, 0, 0 }), 1);             // 7 bytes
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 42, 0, 8, 0, 0, 0 }), 1);          // directory at the end
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 42, 0, 6, 0, 0, 0 }), 1);          // count read from the offset field: 0 entries
    EXPECT_EQ (tiffOrientationOf ({ 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1 }), 1);    // one entry, none of its bytes
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 0, 42, 8, 0, 0, 0, 0, 0 }), 1);    // magic in the wrong order
    EXPECT_EQ (tiffOrientationOf ({ 'M', 'M', 42, 0, 0, 0, 0, 8, 0, 0 }), 1);    // magic in the wrong order

    // The smallest block that works: header, count, one entry.
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0 }), 4);
    EXPECT_EQ (tiffOrientationOf ({ 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0 }), 2);
    // One byte short of the entry.
    EXPECT_EQ (tiffOrientationOf ({ 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 2, 0 }), 1);
    // The directory may overlap the header (offset 0: count read from "II").
    EXPECT_EQ (tiffOrientationOf ({ 'I', 'I', 42, 0, 0, 0, 0, 0 }), 1);
}

TEST (TiffOrientation, FirstOrientationEntryDecides)
{
    // Two orientation entries: the first one (value 9, invalid) ends the search.
    const Bytes block { 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 9, 0, 0, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0 };
    EXPECT_EQ (tiffOrientationOf (block), 1);
}
