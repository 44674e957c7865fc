/*
 * Tests for applyExifOrientation, which turns a decoded image upright for an Exif orientation
 * value. Every pixel of each result is checked against sourceOf, a mapping from each result pixel
 * to its source pixel that is written apart from the implementation. The tests cover all eight
 * orientations in three pixel formats and many sizes, known rotations, inverse pairs, and values
 * that need no work. They also cover when a recycled image's memory is written into, and the
 * timing on a 12-megapixel picture.
 */
#include <gtest/gtest.h>

#include "platform/imaging/ExifOrientation.h"
#include "support/ImageFixtures.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

using namespace veltrix::test;

namespace
{
// The orientation table, written out independently of the implementation.
juce::Point<int> sourceOf (int o, int x, int y, int w, int h)
{
    // Takes a result-image coordinate and gives the source coordinate it comes from; w and h are
    // the source's size. For orientation 6 on a 4x2 source, result (0,0) maps to (0, h-1) = (0,1).
    // Orientations 5 to 8 swap x and y, so the result is h wide and w high.
    switch (o)
    {
        case 2: return { w - 1 - x, y };
        case 3: return { w - 1 - x, h - 1 - y };
        case 4: return { x, h - 1 - y };
        case 5: return { y, x };
        case 6: return { y, h - 1 - x };
        case 7: return { w - 1 - y, h - 1 - x };
        case 8: return { w - 1 - y, x };
        default: return { x, y };
    }
}

const char* formatName (juce::Image::PixelFormat f)
{
    // Any format that is neither RGB nor ARGB is named SingleChannel; used only for trace
    // messages.
    return f == juce::Image::RGB ? "RGB" : f == juce::Image::ARGB ? "ARGB" : "SingleChannel";
}

// Compares every pixel's raw bytes with the source pixel the table names.
void expectTransformed (const juce::Image& source, const juce::Image& result, int o)
{
    const int w = source.getWidth(), h = source.getHeight();
    // Only orientations 1 to 8 are passed in here, so any value of 5 or more is one of the four
    // transposing orientations.
    const bool swaps = o >= 5;
    ASSERT_EQ (result.getWidth(), swaps ? h : w);
    ASSERT_EQ (result.getHeight(), swaps ? w : h);
    ASSERT_EQ (result.getFormat(), source.getFormat());

    const juce::Image::BitmapData s (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);
    // Equal strides let one memcmp length cover a whole pixel in both images, whatever the format.
    ASSERT_EQ (s.pixelStride, d.pixelStride);
    int mismatches = 0;

    for (int y = 0; y < result.getHeight(); ++y)
    {
        for (int x = 0; x < result.getWidth(); ++x)
        {
            const auto src = sourceOf (o, x, y, w, h);

            // Raw bytes are compared, so the alpha byte of ARGB pixels counts too. Thanks to &&,
            // the counter grows only on a mismatch, and only the first five mismatches get their
            // own failure message.
            if (std::memcmp (d.getPixelPointer (x, y), s.getPixelPointer (src.x, src.y), (size_t) s.pixelStride) != 0
                && ++mismatches <= 5)
                ADD_FAILURE() << "orientation " << o << ": pixel (" << x << "," << y << ") is not source ("
                              << src.x << "," << src.y << ")";
        }
    }

    // Still catches mismatches past the fifth, which were counted but not reported.
    EXPECT_EQ (mismatches, 0);
}

} // namespace

//==============================================================================
TEST (ApplyExifOrientation, AllEightPixelByPixelAllFormats)
{
    const juce::Image::PixelFormat formats[] = { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel };

    // Small asymmetric images, a single row and column, and sizes that cross
    // the implementation's 64-pixel tiles unevenly.
    const std::pair<int, int> sizes[] = { { 4, 3 }, { 3, 4 }, { 4, 2 }, { 1, 1 }, { 7, 1 }, { 1, 7 }, { 67, 130 }, { 129, 65 } };

    for (const auto format : formats)
    {
        for (const auto& [w, h] : sizes)
        {
            const auto source = makeAsymmetricImage (format, w, h);
            // Taken before any call, so the check after the loop can show the source was left
            // alone.
            const auto copyOfSource = source.createCopy();

            for (int o = 1; o <= 8; ++o)
            {
                SCOPED_TRACE (std::string (formatName (format)) + " " + std::to_string (w) + "x" + std::to_string (h)
                              + " orientation " + std::to_string (o));
                const auto result = applyExifOrientation (source, o);
                expectTransformed (source, result, o);

                // Orientation 1 may hand back the source itself, so only orientations 2 to 8 must
                // give pixel data of their own.
                if (o >= 2)
                    EXPECT_FALSE (result.getPixelData() == source.getPixelData()) << "a new image";
            }

            EXPECT_TRUE (samePixels (source, copyOfSource)) << "the source is never modified";
        }
    }
}

// Known examples.
TEST (ApplyExifOrientation, FourByTwoRotations)
{
    const auto source = makeAsymmetricImage (juce::Image::ARGB, 4, 2);

    const auto six = applyExifOrientation (source, 6);
    ASSERT_EQ (six.getWidth(), 2);
    ASSERT_EQ (six.getHeight(), 4);
    EXPECT_EQ (six.getPixelAt (0, 0), source.getPixelAt (0, 1)) << "top-left is the source's bottom-left";

    const auto eight = applyExifOrientation (source, 8);
    ASSERT_EQ (eight.getWidth(), 2);
    ASSERT_EQ (eight.getHeight(), 4);
    EXPECT_EQ (eight.getPixelAt (0, 0), source.getPixelAt (3, 0)) << "top-left is the source's top-right";
}

// Turning back: 6 and 8 undo each other; 2, 3, 4, 5 and 7 are their own inverse.
TEST (ApplyExifOrientation, InversesGiveTheSourceBack)
{
    const auto source = makeAsymmetricImage (juce::Image::RGB, 13, 5);
    // Orientation 5 is a transpose and 7 an anti-transpose, so each undoes itself; 6 and 8 are
    // quarter turns in opposite directions.
    const std::pair<int, int> inverses[] = { { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 7, 7 }, { 6, 8 }, { 8, 6 } };

    for (const auto& [a, b] : inverses)
        EXPECT_TRUE (samePixels (applyExifOrientation (applyExifOrientation (source, a), b), source)) << a << " then " << b;

    // 6 twice is 3.
    EXPECT_TRUE (samePixels (applyExifOrientation (applyExifOrientation (source, 6), 6), applyExifOrientation (source, 3)));
}

TEST (ApplyExifOrientation, NothingToDoReturnsTheSameImage)
{
    const auto source = makeAsymmetricImage (juce::Image::RGB, 5, 3);

    // Orientation 1 and every value outside 1 to 8, including both int extremes, must give back
    // the source's own pixel data, not a copy.
    for (const int o : { 1, 0, -1, 9, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        const auto result = applyExifOrientation (source, o);
        EXPECT_TRUE (result.getPixelData() == source.getPixelData()) << o;
    }

    // A null image stays null for every value, in range or not.
    for (int o = 0; o <= 9; ++o)
        EXPECT_TRUE (applyExifOrientation (juce::Image(), o).isNull()) << o;
}

// Turning picture after picture upright into the last result: the pixels are
// those of a new result, the memory is reused only when nothing else holds the
// image, and an image somebody else holds is never written over.
TEST (ApplyExifOrientation, WritesIntoARecycledImageOnlyWhenNothingElseHoldsIt)
{
    const auto source = makeAsymmetricImage (juce::Image::RGB, 13, 5);
    // Orientation 6 on the 13x5 source needs a 5x13 RGB image. Only the first case fits in size
    // and format and is held by no one else, so it is the only one expected to be reused.
    const struct
    {
        const char* name;
        juce::Image::PixelFormat format;
        int width, height;
        bool keepAnotherHandle, reused;
    } cases[] = {
        { "unshared, the result's size", juce::Image::RGB, 5, 13, false, true },
        { "held elsewhere too", juce::Image::RGB, 5, 13, true, false },
        { "the source's size", juce::Image::RGB, 13, 5, false, false },
        { "ARGB", juce::Image::ARGB, 5, 13, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image recycled (c.format, c.width, c.height, true);
        // A second handle makes the recycled image shared, which must keep applyExifOrientation
        // from writing into it.
        const auto other = c.keepAnotherHandle ? recycled : juce::Image();
        // The pixel address is taken before the image is moved away, so it can be compared with
        // the result's.
        const auto* recycledPixels = juce::Image::BitmapData (recycled, juce::Image::BitmapData::readOnly).data;

        const auto result = applyExifOrientation (source, 6, std::move (recycled));

        expectTransformed (source, result, 6);
        EXPECT_EQ (juce::Image::BitmapData (result, juce::Image::BitmapData::readOnly).data == recycledPixels, c.reused);
        if (other.isValid())
            EXPECT_TRUE (samePixels (other, juce::Image (c.format, c.width, c.height, true))) << "an image held elsewhere was written over";
    }

    // Nothing to do: the source itself, whatever was handed over.
    EXPECT_TRUE (applyExifOrientation (source, 1, juce::Image (juce::Image::RGB, 13, 5, true)).getPixelData() == source.getPixelData());
}

// A 12-megapixel picture: the transposing orientations must stay fast (the
// timings are printed; the bound is loose enough for sanitizer builds).
TEST (ApplyExifOrientation, TwelveMegapixels)
{
    const auto source = makeAsymmetricImage (juce::Image::RGB, 4032, 3024);

    for (const int o : { 3, 6, 8 })
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = applyExifOrientation (source, o);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        std::cout << "[ timing   ] applyExifOrientation " << o << " on 4032x3024 RGB: " << ms << " ms\n";

        // Orientation 3 keeps the 4032 width, while 6 and 8 swap it to 3024.
        ASSERT_EQ (result.getWidth(), o == 3 ? 4032 : 3024);
        EXPECT_EQ (result.getPixelAt (0, 0), source.getPixelAt (sourceOf (o, 0, 0, 4032, 3024).x, sourceOf (o, 0, 0, 4032, 3024).y));
        // A second spot check away from the corner: for orientation 6, (1000,2000) comes from
        // source (2000, 3024-1-1000) = (2000,2023).
        EXPECT_EQ (result.getPixelAt (1000, 2000), source.getPixelAt (sourceOf (o, 1000, 2000, 4032, 3024).x, sourceOf (o, 1000, 2000, 4032, 3024).y));
        EXPECT_LT (ms, 5000.0);
    }
}
