/*
 * Tests the picture decoders behind decodePicture, decodePictureCovering and
 * decodePictureDownscaled, together with detectPictureFormat and pictureSizeIsAcceptable. Fixture
 * encoders build PNG, JPEG and GIF bytes from descriptions. Decoded images are checked pixel for
 * pixel against the description (expectedPngPixel, expectedGifPixel) or against the framework's
 * own loader, and also for pixel format and the "originalImageHadAlpha" property. Helpers cut
 * files, flip bytes or patch headers to declare huge sizes. Truncated, corrupt and oversized
 * inputs must give a null image, and damaged ones may never give an image beyond the limits.
 */
#include <gtest/gtest.h>

#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/JpegPictureDecoder.h"
#include "platform/imaging/PictureAllocation.h"
#include "platform/imaging/PictureDecoder.h"
#include "support/GifFixtures.h"
#include "support/ImageFixtures.h"
#include "support/JpegFixtures.h"
#include "support/PngFixtures.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>

using namespace veltrix::test;

namespace
{
juce::Image decode (const Bytes& bytes)
{
    // Decodes the whole picture, with no recycled image and no scaling.
    return decodePicture (bytes.data(), bytes.size());
}

juce::Image frameworkDecode (const Bytes& bytes)
{
    // The framework's loader, used as the reference wherever the decoder must match it bit for
    // bit.
    return juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
}

Bytes prefix (const Bytes& bytes, size_t length)
{
    // The first length bytes; length may not exceed the size.
    return Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) length);
}

// The first pixel whose stored value (premultiplied ARGB, or RGB read as
// opaque) differs from the expected one, described; empty when all match.
std::string firstDifference (const juce::Image& image, const std::function<juce::PixelARGB (int, int)>& expected)
{
    // Pixels are walked row by row, so the reported pixel is the first in reading order. Values
    // are compared as stored: ARGB pixels raw, and so premultiplied, and RGB pixels widened to
    // opaque ARGB, so an RGB image matches only expected values with alpha 255.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* p = data.getPixelPointer (x, y);
            juce::PixelARGB actual;

            if (image.getFormat() == juce::Image::ARGB)
                actual = *reinterpret_cast<const juce::PixelARGB*> (p);
            else
                actual.set (*reinterpret_cast<const juce::PixelRGB*> (p));

            const auto wanted = expected (x, y);

            if (actual.getNativeARGB() != wanted.getNativeARGB())
            {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << "): got " << std::hex << actual.getNativeARGB()
                  << ", expected " << wanted.getNativeARGB();
                return s.str();
            }
        }
    }

    return {};
}

bool hadAlpha (const juce::Image& image)
{
    // When the property is not set, the void var casts to false, so an image without it reads as
    // having had no alpha.
    return (bool) image.getProperties()->getWithDefault ("originalImageHadAlpha", juce::var());
}

//==============================================================================
// Pictures of every kind, made once.

PngPicture pngPicture (int colourType, int depth, int w, int h, std::uint32_t seed)
{
    PngPicture picture;
    picture.width = w;
    picture.height = h;
    picture.colourType = colourType;
    picture.bitDepth = depth;

    // Palette pictures get 2^depth entries, at most 256, computed from the index; other colour
    // types get no palette. fillPngSamples then fills the samples from the seed, so each case is
    // reproducible.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < (1 << depth) && i < 256; ++i)
            picture.palette.push_back ({ (std::uint8_t) (i * 53 + 1), (std::uint8_t) (i * 7 + 100), (std::uint8_t) (255 - i * 3) });

    fillPngSamples (picture, seed);
    return picture;
}

// The first pixel's value becomes the transparent colour, so some pixels match it.
PngPicture withTransparentFirstPixel (PngPicture picture)
{
    picture.hasTransparentColour = true;
    // The transparent colour holds one value per channel, taken from the first pixel's samples.
    const int channels = pngChannels (picture.colourType);

    for (int c = 0; c < channels; ++c)
        picture.transparentColour[(size_t) c] = picture.samples[(size_t) c];

    // A stride of channels x 5 lands on the first sample of every fifth pixel, starting at pixel
    // 0, and gives that pixel the transparent colour, so about a fifth of the pixels decode as
    // transparent.
    for (size_t i = 0; i < picture.samples.size(); i += (size_t) channels * 5)
        for (int c = 0; c < channels; ++c)
            picture.samples[i + (size_t) c] = picture.transparentColour[(size_t) c];

    return picture;
}

PngPicture withPaletteAlpha (PngPicture picture)
{
    // Up to five entries get alpha 0, 60, 120, 180 and 240, so the picture mixes fully and partly
    // transparent pixels with opaque ones.
    for (size_t i = 0; i < picture.palette.size() && i < 5; ++i)
        picture.paletteAlpha.push_back ((std::uint8_t) (i * 60)); // 0, 60, ... ; later entries opaque

    return picture;
}

PngPicture interlaced (PngPicture picture)
{
    picture.interlaced = true;
    return picture;
}

Bytes progressiveJpeg()
{
    JpegOptions o;
    o.progressive = true;
    // A progressive 40x30 JPEG made with libjpeg, shared by several tests.
    return encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 40, 30), o);
}

Bytes grayscaleJpeg()
{
    JpegOptions o;
    o.colour = JpegColour::grayscale;
    return encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 33, 17), o);
}

// Four 8×8 blocks of inks, as Adobe stores them (inverted: 255 = no ink):
// cyan, magenta / yellow, half black.
Bytes cmykSamples()
{
    // 16x16 pixels of four samples each. A pixel's block is (y / 8) x 2 + x / 8: top left 0
    // (cyan), top right 1 (magenta), bottom left 2 (yellow), bottom right 3 (half black). For
    // pixel (12, 3) the block is 0 x 2 + 1 = 1, so its magenta sample, full ink 255, is stored as
    // 0.
    Bytes samples (16 * 16 * 4);
    const std::uint8_t inks[4][4] = { { 255, 0, 0, 0 }, { 0, 255, 0, 0 }, { 0, 0, 255, 0 }, { 0, 0, 0, 128 } };

    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
                samples[(size_t) ((y * 16 + x) * 4 + c)] = (std::uint8_t) (255 - inks[(y / 8) * 2 + x / 8][c]);

    return samples;
}

Bytes invertedSamples (Bytes samples)
{
    // Turns the inverted samples into the plain form, where 255 means full ink.
    for (auto& s : samples)
        s = (std::uint8_t) (255 - s);

    return samples;
}

GifPicture gifPicture (int w, int h, int tableSize, std::uint32_t seed)
{
    GifPicture picture;
    picture.width = w;
    picture.height = h;
    picture.globalTable = makeGifTable (tableSize);
    std::mt19937 random (seed);
    // Indices are drawn below tableSize from a generator seeded per picture, so each case gives
    // the same file on every run.
    picture.indices.resize ((size_t) w * (size_t) h);

    for (auto& i : picture.indices)
        i = (std::uint8_t) (random() % (std::uint32_t) tableSize);

    return picture;
}
} // namespace

//==============================================================================
TEST (PictureFormatDetection, NamesTheFormatFromItsSignature)
{
    // The eight-byte PNG signature; some cases below alter or cut it by one byte.
    const Bytes pngSignature { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

    const struct
    {
        const char* name;
        Bytes bytes;
        const char* format;
    } cases[] = {
        { "PNG signature", pngSignature, "png" },
        { "real PNG", encodePng (makeQuadrantImage (4, 4)), "png" },
        { "PNG signature cut", prefix (pngSignature, 7), "" },
        { "PNG without its first byte", { 'x', 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }, "" },
        { "PNG with a damaged line-ending check", { 0x89, 'P', 'N', 'G', 0x0D, 0x0D, 0x1A, 0x0A }, "" },
        { "JPEG start", { 0xFF, 0xD8, 0xFF }, "jpeg" },
        { "real JPEG", encodeJpeg (makeQuadrantImage (8, 8)), "jpeg" },
        { "JPEG start without a marker", { 0xFF, 0xD8, 0x00, 0x00 }, "" },
        { "GIF87a", { 'G', 'I', 'F', '8', '7', 'a' }, "gif" },
        { "GIF89a", { 'G', 'I', 'F', '8', '9', 'a', 1, 0 }, "gif" },
        { "GIF88a", { 'G', 'I', 'F', '8', '8', 'a' }, "" },
        { "lower-case gif", { 'g', 'i', 'f', '8', '9', 'a' }, "" },
        { "GIF cut", { 'G', 'I', 'F', '8', '9' }, "" },
        { "text", { 'h', 'e', 'l', 'l', 'o', '!', '!', '!' }, "" },
        { "nothing", {}, "" },
    };

    // An empty string means no known format. Detection needs the whole signature, so the 7-byte
    // PNG cut, "GIF89" and a JPEG start not followed by 0xFF all give nothing. The GIF check is
    // case sensitive and accepts only 87a and 89a.
    for (const auto& c : cases)
        EXPECT_EQ (detectPictureFormat (c.bytes.data(), c.bytes.size()), juce::String (c.format)) << c.name;

    // A null pointer with a non-zero size still gives no format.
    EXPECT_EQ (detectPictureFormat (nullptr, 100), juce::String());
}

//==============================================================================
TEST (PictureSizeLimits, AcceptSidesAndAreasUpToTheLimits)
{
    const struct
    {
        std::int64_t width, height;
        bool acceptable;
    } cases[] = {
        { 1, 1, true },
        { maxPictureSide, 1, true },
        { 1, maxPictureSide, true },
        { maxPictureSide + 1, 1, false },
        { 1, maxPictureSide + 1, false },
        { 10000, 10000, true },          // exactly maxPicturePixels
        { 10001, 10000, false },
        { maxPictureSide, maxPicturePixels / maxPictureSide, true },
        { maxPictureSide, maxPicturePixels / maxPictureSide + 1, false },
        { 0, 10, false },
        { 10, 0, false },
        { -1, 10, false },
        { 65535, 65535, false },
        { std::int64_t (1) << 32, 1, false },
    };

    // A per-side limit and an area limit both apply: a side of maxPictureSide passes with a height
    // up to maxPicturePixels / maxPictureSide, and one more row fails on area alone. Zero and
    // negative sides are refused, and the 64-bit arguments let 2^32 be passed without wrapping.
    for (const auto& c : cases)
        EXPECT_EQ (pictureSizeIsAcceptable (c.width, c.height), c.acceptable) << c.width << "x" << c.height;
}

//==============================================================================
TEST (PictureDecoderPng, DecodesEveryColourTypeDepthAndTransparency)
{
    const struct
    {
        const char* name;
        PngPicture picture;
        bool alpha;
    } cases[] = {
        { "grey 1-bit", pngPicture (PNG_COLOR_TYPE_GRAY, 1, 19, 5, 1), false },
        { "grey 2-bit", pngPicture (PNG_COLOR_TYPE_GRAY, 2, 13, 4, 2), false },
        { "grey 4-bit", pngPicture (PNG_COLOR_TYPE_GRAY, 4, 11, 3, 3), false },
        { "grey 8-bit", pngPicture (PNG_COLOR_TYPE_GRAY, 8, 9, 7, 4), false },
        { "grey 16-bit", pngPicture (PNG_COLOR_TYPE_GRAY, 16, 9, 7, 5), false },
        { "grey with alpha 8-bit", pngPicture (PNG_COLOR_TYPE_GRAY_ALPHA, 8, 8, 6, 6), true },
        { "grey with alpha 16-bit", pngPicture (PNG_COLOR_TYPE_GRAY_ALPHA, 16, 8, 6, 7), true },
        { "RGB 8-bit", pngPicture (PNG_COLOR_TYPE_RGB, 8, 17, 9, 8), false },
        { "RGB 16-bit", pngPicture (PNG_COLOR_TYPE_RGB, 16, 17, 9, 9), false },
        { "RGBA 8-bit", pngPicture (PNG_COLOR_TYPE_RGB_ALPHA, 8, 15, 10, 10), true },
        { "RGBA 16-bit", pngPicture (PNG_COLOR_TYPE_RGB_ALPHA, 16, 15, 10, 11), true },
        { "palette 1-bit", pngPicture (PNG_COLOR_TYPE_PALETTE, 1, 21, 3, 12), false },
        { "palette 2-bit", pngPicture (PNG_COLOR_TYPE_PALETTE, 2, 21, 3, 13), false },
        { "palette 4-bit", pngPicture (PNG_COLOR_TYPE_PALETTE, 4, 21, 3, 14), false },
        { "palette 8-bit", pngPicture (PNG_COLOR_TYPE_PALETTE, 8, 32, 16, 15), false },
        { "palette 8-bit with tRNS", withPaletteAlpha (pngPicture (PNG_COLOR_TYPE_PALETTE, 8, 12, 12, 16)), true },
        { "palette 4-bit with tRNS", withPaletteAlpha (pngPicture (PNG_COLOR_TYPE_PALETTE, 4, 12, 12, 17)), true },
        { "grey 8-bit with tRNS", withTransparentFirstPixel (pngPicture (PNG_COLOR_TYPE_GRAY, 8, 10, 10, 18)), true },
        { "grey 2-bit with tRNS", withTransparentFirstPixel (pngPicture (PNG_COLOR_TYPE_GRAY, 2, 10, 10, 19)), true },
        { "RGB 8-bit with tRNS", withTransparentFirstPixel (pngPicture (PNG_COLOR_TYPE_RGB, 8, 10, 10, 20)), true },
        { "RGB 16-bit with tRNS", withTransparentFirstPixel (pngPicture (PNG_COLOR_TYPE_RGB, 16, 10, 10, 21)), true },
        { "interlaced RGB 8-bit", interlaced (pngPicture (PNG_COLOR_TYPE_RGB, 8, 23, 19, 22)), false },
        { "interlaced RGBA 16-bit", interlaced (pngPicture (PNG_COLOR_TYPE_RGB_ALPHA, 16, 17, 13, 23)), true },
        { "interlaced palette 2-bit", interlaced (pngPicture (PNG_COLOR_TYPE_PALETTE, 2, 9, 9, 24)), false },
        { "interlaced grey 1-bit", interlaced (pngPicture (PNG_COLOR_TYPE_GRAY, 1, 5, 3, 25)), false },
        { "interlaced 1x1", interlaced (pngPicture (PNG_COLOR_TYPE_RGB, 8, 1, 1, 26)), false },
        { "interlaced 2x7 with alpha", interlaced (pngPicture (PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 7, 27)), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each picture is written by libpng from its description, so the expected pixels come from
        // the description and not from any decoder.
        const auto bytes = encodePngWithLibpng (c.picture);
        ASSERT_FALSE (bytes.empty());
        const auto image = decode (bytes);

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.picture.width);
        EXPECT_EQ (image.getHeight(), c.picture.height);
        // The result is ARGB exactly when the source has an alpha channel or a tRNS chunk. Grey,
        // RGB and palette pictures without transparency come out RGB, and hadAlpha agrees.
        EXPECT_EQ (image.getFormat(), c.alpha ? juce::Image::ARGB : juce::Image::RGB);
        EXPECT_EQ (hadAlpha (image), c.alpha);
        EXPECT_EQ (firstDifference (image, [&] (int x, int y) { return expectedPngPixel (c.picture, x, y); }), "");
        // The decoder must also match the framework's loader on these files, 16-bit and interlaced
        // ones included.
        EXPECT_TRUE (samePixels (image, frameworkDecode (bytes))) << "differs from the framework's decoder";
    }
}

TEST (PictureDecoderPng, GivesBackWhatTheFrameworkEncoded)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        const auto source = makeAsymmetricImage (format, 37, 23);
        // PNG is lossless, so a round trip through the framework's encoder must give the source's
        // pixels back exactly in both formats.
        const auto image = decode (encodePng (source));

        ASSERT_TRUE (image.isValid());
        EXPECT_TRUE (samePixels (image, source)) << "format " << (int) format;
    }
}

//==============================================================================
TEST (PictureDecoderJpeg, DecodesLikeTheFrameworkOnValidFiles)
{
    JpegOptions fullChroma;
    fullChroma.fullChroma = true;
    JpegOptions restarts;
    restarts.restartRows = 1;
    JpegOptions progressiveGrey;
    progressiveGrey.colour = JpegColour::grayscale;
    progressiveGrey.progressive = true;
    JpegOptions mostScans;
    // A progressive file with exactly maxJpegScans scans must still decode; one more scan is
    // refused in the test below.
    mostScans.scanCount = maxJpegScans;

    const struct
    {
        const char* name;
        Bytes bytes;
        int width, height;
    } cases[] = {
        { "framework baseline", encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 45, 31), 0.9f), 45, 31 },
        { "framework baseline 1x1", encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 1, 1), 0.9f), 1, 1 },
        { "4:2:0", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 50, 21)), 50, 21 },
        { "4:4:4", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 50, 21), fullChroma), 50, 21 },
        { "restart markers", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 64, 64), restarts), 64, 64 },
        { "grayscale", grayscaleJpeg(), 33, 17 },
        { "progressive", progressiveJpeg(), 40, 30 },
        { "progressive grayscale", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 26, 18), progressiveGrey), 26, 18 },
        { "progressive, most scans allowed", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 16, 16), mostScans), 16, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.bytes.empty());
        const auto image = decode (c.bytes);

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // Every JPEG, grey and progressive ones included, comes out as opaque RGB with no alpha
        // flag and pixel-identical to the framework's loader.
        EXPECT_EQ (image.getFormat(), juce::Image::RGB);
        EXPECT_FALSE (hadAlpha (image));
        EXPECT_TRUE (samePixels (image, frameworkDecode (c.bytes))) << "differs from the framework's decoder";
    }
}

TEST (PictureDecoderJpeg, KeepsColoursAndOrientationOfTheQuadrants)
{
    JpegOptions progressive;
    progressive.progressive = true;
    const auto source = makeQuadrantImage (64, 48);

    for (const auto& bytes : { encodeJpeg (source, 0.95f), encodeJpegWithLibjpeg (source, progressive) })
    {
        const auto image = decode (bytes);
        ASSERT_TRUE (image.isValid());

        // The probes sit inside each 32x24 quadrant of the 64x48 picture, away from the borders
        // where lossy compression mixes colours. A tolerance of 8 allows for the compression.
        const struct { int x, y; juce::Colour colour; } probes[] = {
            { 8, 8, juce::Colours::red }, { 56, 8, juce::Colours::lime },
            { 8, 40, juce::Colours::blue }, { 56, 40, juce::Colours::white },
        };

        for (const auto& p : probes)
        {
            const auto got = image.getPixelAt (p.x, p.y);
            EXPECT_NEAR (got.getRed(), p.colour.getRed(), 8) << p.x << "," << p.y;
            EXPECT_NEAR (got.getGreen(), p.colour.getGreen(), 8) << p.x << "," << p.y;
            EXPECT_NEAR (got.getBlue(), p.colour.getBlue(), 8) << p.x << "," << p.y;
        }
    }
}

TEST (PictureDecoderJpeg, ConvertsCmykAndYcckToRgb)
{
    const auto adobeSamples = cmykSamples();

    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "CMYK, Adobe (inverted)", encodeCmykJpeg (16, 16, adobeSamples, false, true) },
        { "YCCK, Adobe (inverted)", encodeCmykJpeg (16, 16, adobeSamples, true, true) },
        { "CMYK without Adobe marker (ink = 255)", encodeCmykJpeg (16, 16, invertedSamples (adobeSamples), false, false) },
    };

    // Cyan ink takes away red, magenta takes away green and yellow takes away blue. Half black,
    // 128 of 255 ink, leaves 255 - 128 = 127 in each channel, and a tolerance of 6 covers
    // compression.
    const struct { int x, y; int r, g, b; } probes[] = {
        { 3, 3, 0, 255, 255 },     // cyan
        { 12, 3, 255, 0, 255 },    // magenta
        { 3, 12, 255, 255, 0 },    // yellow
        { 12, 12, 127, 127, 127 }, // half black
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.bytes.empty());
        const auto image = decode (c.bytes);

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), juce::Image::RGB);
        // All three encodings must give the same RGB, although the file without the Adobe marker
        // stores 255 for full ink. The decoder therefore reads the samples one way with the marker
        // and the other way without it.
        EXPECT_EQ (image.getWidth(), 16);

        for (const auto& p : probes)
        {
            const auto got = image.getPixelAt (p.x, p.y);
            EXPECT_NEAR (got.getRed(), p.r, 6) << p.x << "," << p.y;
            EXPECT_NEAR (got.getGreen(), p.g, 6) << p.x << "," << p.y;
            EXPECT_NEAR (got.getBlue(), p.b, 6) << p.x << "," << p.y;
        }
    }
}

TEST (PictureDecoderJpeg, RefusesMoreScansThanTheLimit)
{
    JpegOptions tooMany;
    tooMany.scanCount = maxJpegScans + 1;
    // One scan over maxJpegScans. libjpeg wrote the file, so the refusal comes from the limit and
    // not from a damaged file.
    const auto bytes = encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 16, 16), tooMany);

    ASSERT_FALSE (bytes.empty());
    EXPECT_FALSE (decode (bytes).isValid());
}

// Decoding picture after picture into the last image: the pixels are those of
// a fresh decode, the memory is reused only when nothing else holds the image,
// and an image somebody else holds is never written over.
TEST (PictureDecoderJpeg, DecodesIntoARecycledImageOnlyWhenNothingElseHoldsIt)
{
    // A JPEG and a PNG of the same 45x31 RGB picture, so the recycled image's size and format fit
    // both, and only the file's format differs.
    const auto jpeg = encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 45, 31), 0.9f);
    const auto png = encodePng (makeAsymmetricImage (juce::Image::RGB, 45, 31));
    // Gives the address of the pixel memory, or null for a null image. The same address before and
    // after decoding means the memory was reused.
    const auto pixelsOf = [] (const juce::Image& image)
    {
        return image.isValid() ? juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).data : nullptr;
    };

    struct
    {
        const char* name;
        juce::Image recycled;
        bool keepAnotherHandle;
        // Refers to jpeg or png above, which outlive the cases.
        const Bytes& bytes;
        bool reused;
    } cases[] = {
        { "unshared, same size and format", juce::Image (juce::Image::RGB, 45, 31, true), false, jpeg, true },
        { "a decoded picture of that size", decode (jpeg), false, jpeg, true },
        { "held elsewhere too", juce::Image (juce::Image::RGB, 45, 31, true), true, jpeg, false },
        { "another size", juce::Image (juce::Image::RGB, 31, 45, true), false, jpeg, false },
        { "ARGB", juce::Image (juce::Image::ARGB, 45, 31, true), false, jpeg, false },
        { "null", juce::Image(), false, jpeg, false },
        { "a PNG picture", juce::Image (juce::Image::RGB, 45, 31, true), false, png, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = decode (c.bytes);
        ASSERT_TRUE (expected.isValid());
        // Moving the image out of the case leaves recycled as its only handle, except where
        // keepAnotherHandle gives other a second one.
        auto recycled = std::move (c.recycled);
        const auto* recycledPixels = pixelsOf (recycled);
        const auto other = c.keepAnotherHandle ? recycled : juce::Image();
        // A deep copy of the second holder's pixels, taken before decoding, shows afterwards
        // whether they were written over.
        const auto otherBefore = other.createCopy();
        const auto* otherPixels = pixelsOf (other);

        // The recycled image is moved in, so the test keeps no handle of its own, and only other
        // can still hold that memory.
        const auto image = decodePicture (c.bytes.data(), c.bytes.size(), std::move (recycled));

        ASSERT_TRUE (image.isValid());
        EXPECT_TRUE (samePixels (image, expected));
        EXPECT_FALSE (hadAlpha (image));
        // Where it is not reused, the recycled image's memory is given back
        // first and may be handed out again, so its address then says nothing.
        if (c.reused)
            EXPECT_EQ (pixelsOf (image), recycledPixels);
        if (other.isValid())
        {
            // With a second holder, the result must use different memory, and the held image must
            // keep its old pixels.
            EXPECT_NE (pixelsOf (image), otherPixels);
            EXPECT_TRUE (samePixels (other, otherBefore)) << "an image held elsewhere was written over";
        }
    }

    // A damaged picture still gives a null image.
    const auto cut = prefix (jpeg, jpeg.size() / 2);
    // A cut JPEG with a fitting recycled image still gives a null image, not a partly written one.
    EXPECT_FALSE (decodePicture (cut.data(), cut.size(), juce::Image (juce::Image::RGB, 45, 31, true)).isValid());
}

// Decoding for a downscaled copy: a JPEG comes out at the smallest n/8 of its
// size whose longer side still covers the wanted side, with its own size
// reported; other formats and a side of 0 come out whole.
TEST (PictureDecoderJpeg, DecodesAtTheSmallestScaleThatCoversTheWantedSide)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (1600, 1200), 0.9f);
    const auto png = encodePng (makeQuadrantImage (1600, 1200));

    // For side 900, 4/8 of 1600 gives 800 < 900 and 5/8 gives 1000 ≥ 900, so the picture decodes
    // at 1000x750. Side 1 still gets 1/8. Side 1601 is beyond 1600 and gets the whole picture, as
    // do side 0 and any PNG.
    const struct { const Bytes& bytes; int side, width, height; } cases[] = {
        { jpeg, 900, 1000, 750 },    // 5/8: 4/8 would give 800
        { jpeg, 800, 800, 600 },     // 4/8 exactly
        { jpeg, 200, 200, 150 },     // 1/8
        { jpeg, 1, 200, 150 },       // nothing smaller than 1/8
        { jpeg, 1601, 1600, 1200 },  // no scale covers it: whole
        { jpeg, 0, 1600, 1200 },
        { png, 300, 1600, 1200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.side);
        const auto decoded = decodePictureCovering (c.bytes.data(), c.bytes.size(), c.side);
        ASSERT_TRUE (decoded.image.isValid());
        EXPECT_EQ (decoded.image.getWidth(), c.width);
        EXPECT_EQ (decoded.image.getHeight(), c.height);
        // fullWidth and fullHeight always report the picture's own size, whatever scale it was
        // decoded at.
        EXPECT_EQ (decoded.fullWidth, 1600);
        EXPECT_EQ (decoded.fullHeight, 1200);

        // Still the same picture: the quadrants' colours at their centres.
        const auto topLeft = decoded.image.getPixelAt (c.width / 4, c.height / 4);
        const auto bottomRight = decoded.image.getPixelAt (c.width * 3 / 4, c.height * 3 / 4);
        // The colours at the quadrant centres show that each scale gives the whole picture and not
        // a crop.
        EXPECT_GT (topLeft.getRed(), 200);
        EXPECT_LT (topLeft.getGreen(), 60);
        EXPECT_GT (bottomRight.getBlue(), 200);
        EXPECT_GT (bottomRight.getGreen(), 200);
    }

    const Bytes cut (jpeg.begin(), jpeg.begin() + (std::ptrdiff_t) jpeg.size() / 2);
    const auto refused = decodePictureCovering (cut.data(), cut.size(), 300);
    // A refused decode gives a null image and a fullWidth of 0.
    EXPECT_FALSE (refused.image.isValid());
    EXPECT_EQ (refused.fullWidth, 0);
}

// Decoding straight to a wanted size and upright: every pixel as decoding at
// the scale that covers it, downscaling the whole decode and turning it by
// its orientation gives, for JPEG pictures of every colour space (their rows
// averaged and put in their upright places as they are decoded) and for PNG;
// a wanted size the picture does not exceed, or one that is a scale itself,
// is decoded as it is and then turned. The size function sees the picture's
// own size once.
TEST (PictureDecoderDownscaled, EqualsTheCoveringDecodeDownscaled)
{
    // Odd sides make the scaled sizes round. Going by the cases, 4/8 of 1603x1201 is 802x601, the
    // "a scale exactly" case, which is too narrow for the wanted 902, so 5/8 is the scale that
    // covers that case.
    const auto photo = makeAsymmetricImage (juce::Image::RGB, 1603, 1201);
    const auto jpeg = encodeJpeg (photo, 0.9f);
    JpegOptions progressive;
    progressive.progressive = true;
    const auto progressiveJpegBytes = encodeJpegWithLibjpeg (photo, progressive);
    JpegOptions grey;
    grey.colour = JpegColour::grayscale;
    const auto greyJpeg = encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 333, 177), grey);
    Bytes inks (96 * 64 * 4);
    for (size_t i = 0; i < inks.size(); ++i)
        inks[i] = (std::uint8_t) ((i * 37) % 251);
    const auto cmyk = encodeCmykJpeg (96, 64, inks, false, true);
    const auto png = encodePng (makeAsymmetricImage (juce::Image::RGB, 400, 300));

    // Wanted sizes are in the picture's stored orientation. Orientation values follow EXIF's 1 to
    // 8, where 1 leaves the picture as it is.
    const struct { const char* description; const Bytes& bytes; int width, height; bool asItIs; int orientation; } cases[] = {
        { "JPEG to 2268-like 5/8", jpeg, 902, 675, false, 1 },
        { "JPEG, 1/8 covers it", jpeg, 150, 112, false, 1 },
        { "JPEG, one row and column", jpeg, 1, 1, false, 1 },
        { "JPEG, a scale exactly", jpeg, 802, 601, true, 1 },
        { "JPEG, not smaller", jpeg, 1603, 1201, true, 1 },
        { "JPEG, larger", jpeg, 3000, 2000, true, 1 },
        { "progressive JPEG", progressiveJpegBytes, 1000, 749, false, 1 },
        { "grey JPEG", greyJpeg, 200, 106, false, 1 },
        { "CMYK JPEG", cmyk, 50, 33, false, 1 },
        { "PNG", png, 150, 112, false, 1 },
        { "JPEG mirrored", jpeg, 902, 675, false, 2 },
        { "JPEG turned half way", jpeg, 902, 675, false, 3 },
        { "JPEG flipped", jpeg, 902, 675, false, 4 },
        { "JPEG transposed", jpeg, 902, 675, false, 5 },
        { "JPEG turned right", jpeg, 902, 675, false, 6 },
        { "JPEG transversed", jpeg, 902, 675, false, 7 },
        { "JPEG turned left", jpeg, 150, 112, false, 8 },
        { "JPEG a scale exactly, turned right", jpeg, 802, 601, true, 6 },
        { "JPEG not smaller, turned left", jpeg, 1603, 1201, true, 8 },
        { "CMYK JPEG turned right", cmyk, 50, 33, false, 6 },
        { "PNG turned right", png, 150, 112, false, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        int calls = 0;
        juce::Point<int> seen;
        // The size callback receives the picture's own sides and returns the wanted ones; it must
        // be called exactly once.
        const auto decoded = decodePictureDownscaled (c.bytes.data(), c.bytes.size(), [&] (int w, int h)
        {
            ++calls;
            seen = { w, h };
            return juce::Point<int> (c.width, c.height);
        }, c.orientation);
        ASSERT_TRUE (decoded.image.isValid());
        EXPECT_EQ (calls, 1);

        const auto whole = decodePicture (c.bytes.data(), c.bytes.size());
        // The callback sees the full size, as the whole decode gives it, even where a scaled
        // decode is used.
        EXPECT_EQ (seen, juce::Point<int> (whole.getWidth(), whole.getHeight()));
        EXPECT_EQ (decoded.fullWidth, whole.getWidth());
        EXPECT_EQ (decoded.fullHeight, whole.getHeight());

        // A wanted width at or above the picture's own means no scaling, so the result must be the
        // whole decode, turned.
        if (c.width >= whole.getWidth())
        {
            EXPECT_TRUE (samePixels (decoded.image, applyExifOrientation (whole, c.orientation)));
            continue;
        }

        // Otherwise the reference decodes at the scale covering the wanted longer side, resizes
        // that decode to the wanted size and then turns it. asItIs says whether the covering
        // decode already has the wanted width.
        const auto covering = decodePictureCovering (c.bytes.data(), c.bytes.size(), std::max (c.width, c.height));
        EXPECT_EQ (covering.image.getWidth() == c.width, c.asItIs);
        EXPECT_TRUE (samePixels (decoded.image, applyExifOrientation (resizeToSize (covering.image, c.width, c.height), c.orientation)));
    }

    const Bytes cut (jpeg.begin(), jpeg.begin() + (std::ptrdiff_t) jpeg.size() / 2);
    // A cut file is refused even with a usable wanted size, and an intact file is refused when the
    // wanted size is 0x0.
    const auto refused = decodePictureDownscaled (cut.data(), cut.size(), [] (int, int) { return juce::Point<int> (300, 200); });
    EXPECT_FALSE (refused.image.isValid());
    const auto noSize = decodePictureDownscaled (jpeg.data(), jpeg.size(), [] (int, int) { return juce::Point<int> (0, 0); });
    EXPECT_FALSE (noSize.image.isValid());
}

//==============================================================================
TEST (PictureDecoderGif, DecodesTheFirstFrameWithItsColourTable)
{
    auto small = gifPicture (2, 2, 4, 1);
    // Indices 0 to 3 give each of the four pixels its own table entry.
    small.indices = { 0, 1, 2, 3 };

    auto local = gifPicture (13, 7, 16, 2);
    local.localTable = makeGifTable (16);
    // The local table reverses the global one, so taking colours from the wrong table would give
    // other colours.
    std::reverse (local.localTable.begin(), local.localTable.end());

    auto transparent = gifPicture (11, 9, 8, 3);
    transparent.transparentIndex = 5;

    auto tableFills = gifPicture (97, 61, 256, 4);       // several full tables, each ended by a clear code
    auto deferredClear = gifPicture (97, 61, 256, 5);    // the table stays full, codes stay 12 bits
    deferredClear.clearWhenFull = false;

    auto oneColour = gifPicture (300, 200, 2, 6);        // long strings, codes just being defined
    std::fill (oneColour.indices.begin(), oneColour.indices.end(), 1);

    auto tinyBlocks = gifPicture (20, 20, 4, 7);
    tinyBlocks.subBlockSize = 1;

    // A minimum code size of 8 with a 2-colour table: the code size need not follow the table
    // size.
    auto wideCodes = gifPicture (9, 5, 2, 8);
    wideCodes.minimumCodeSize = 8;

    auto beyondTable = gifPicture (8, 8, 4, 9);         // a 4-entry table, indices up to 7
    beyondTable.minimumCodeSize = 3;
    for (size_t i = 0; i < beyondTable.indices.size(); ++i)
        beyondTable.indices[i] = (std::uint8_t) (i % 8);

    auto extensions = gifPicture (6, 6, 4, 10);
    const std::string netscape = "NETSCAPE2.0";
    extensions.blocksBeforeFrame = {
        makeGifExtension (0xFE, { Bytes { 'h', 'i' }, Bytes (200, 'x') }),
        makeGifExtension (0xFF, { Bytes (netscape.begin(), netscape.end()), Bytes { 1, 0, 0 } }),
        makeGifExtension (0xF9, { Bytes { 0x01, 0, 0, 1 } }), // superseded by the one just before the frame
    };
    extensions.transparentIndex = 2;

    auto smallerFrame = gifPicture (5, 4, 4, 11);
    smallerFrame.screenWidth = 50;
    smallerFrame.screenHeight = 40;

    auto hugeScreen = gifPicture (6, 5, 4, 13);          // the logical screen allocates nothing
    hugeScreen.screenWidth = 65535;
    hugeScreen.screenHeight = 65535;

    auto localOverGlobal = gifPicture (7, 6, 2, 14);     // the frame's own table, larger than the global one
    localOverGlobal.localTable = makeGifTable (64);
    for (size_t i = 0; i < localOverGlobal.indices.size(); ++i)
        localOverGlobal.indices[i] = (std::uint8_t) ((i * 7) % 64);

    std::vector<std::pair<std::string, GifPicture>> cases = {
        { "2x2", small }, { "local table", local }, { "transparent index", transparent },
        { "table fills", tableFills }, { "deferred clear", deferredClear }, { "one colour", oneColour },
        { "1-byte sub-blocks", tinyBlocks }, { "minimum code size 8", wideCodes },
        { "indices beyond the table", beyondTable }, { "extensions before the frame", extensions },
        { "frame smaller than the screen", smallerFrame }, { "logical screen 65535 square", hugeScreen },
        { "local table larger than the global one", localOverGlobal },
    };

    // Interlaced heights 1 to 10 include frames where some of GIF's four interlace passes have no
    // rows at all.
    for (int h = 1; h <= 10; ++h)
    {
        auto picture = gifPicture (3, h, 8, (std::uint32_t) (100 + h));
        picture.interlaced = true;
        cases.push_back ({ "interlaced 3x" + std::to_string (h), picture });
    }

    auto interlacedTransparent = gifPicture (31, 29, 256, 12);
    interlacedTransparent.interlaced = true;
    interlacedTransparent.transparentIndex = 0;
    cases.push_back ({ "interlaced 31x29, transparent", interlacedTransparent });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.first);
        const auto& picture = c.second;
        const auto image = decode (encodeGif (picture).bytes);
        // A transparent index makes the result ARGB and sets hadAlpha; without one the result is
        // RGB.
        const bool alpha = picture.transparentIndex >= 0;

        ASSERT_TRUE (image.isValid());
        // The image takes the frame's size, not the logical screen's, so screens of 50x40 and
        // 65535 square give images of 5x4 and 6x5.
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
        EXPECT_EQ (image.getFormat(), alpha ? juce::Image::ARGB : juce::Image::RGB);
        EXPECT_EQ (hadAlpha (image), alpha);
        // The pixels are compared as stored against expectedGifPixel, which derives each one from
        // the description.
        EXPECT_EQ (firstDifference (image, [&] (int x, int y) { return expectedGifPixel (picture, x, y); }), "");
    }
}

// A frame is complete once its data is closed by its block terminator; the
// trailer after it is not needed. Every shorter cut is refused, also the ones
// that keep the codes of every pixel.
TEST (PictureDecoderGif, RefusesAFrameCutBeforeItsTerminator)
{
    auto interlacedGif = gifPicture (17, 11, 16, 21);
    interlacedGif.interlaced = true;
    auto tinyBlocks = gifPicture (12, 12, 4, 22);
    tinyBlocks.subBlockSize = 3;

    for (const auto& picture : { gifPicture (23, 9, 64, 20), interlacedGif, tinyBlocks })
    {
        // frameEndByte is the index of the frame's zero block terminator, and only the one-byte
        // trailer follows it.
        const auto file = encodeGif (picture);
        const auto whole = decode (file.bytes);
        ASSERT_TRUE (whole.isValid());
        ASSERT_EQ (file.frameEndByte + 2, file.bytes.size());
        ASSERT_EQ (file.bytes[file.frameEndByte], 0);

        // Each prefix from 0 bytes up to the one that stops just before the terminator is refused,
        // even when its LZW data already covers every pixel.
        for (size_t length = 0; length <= file.frameEndByte; ++length)
            EXPECT_FALSE (decode (prefix (file.bytes, length)).isValid()) << "cut to " << length;

        // Keeping the terminator but not the trailer gives the same pixels as the whole file.
        const auto withoutTrailer = decode (prefix (file.bytes, file.frameEndByte + 1));
        ASSERT_TRUE (withoutTrailer.isValid());
        EXPECT_TRUE (samePixels (withoutTrailer, whole));
    }
}

// Only the first frame is read: what follows its terminator, a second frame
// whole or broken or bytes of no known kind, changes nothing.
TEST (PictureDecoderGif, ReadsNothingAfterTheFirstFrame)
{
    const auto file = encodeGif (gifPicture (9, 7, 16, 15));
    const auto first = decode (file.bytes);
    ASSERT_TRUE (first.isValid());

    // head ends with the first frame's terminator, so each tail below follows it directly.
    const Bytes head (file.bytes.begin(), file.bytes.begin() + (std::ptrdiff_t) file.frameEndByte + 1);

    // Another file's frame (no local table, so it would use the first file's
    // global one), from its image separator to its trailer.
    const auto other = encodeGif (gifPicture (30, 30, 16, 16)).bytes;
    // The other file has a 13-byte header and a 16-entry global table of 48 bytes, so its frame
    // starts at byte 61 with the image separator 0x2C.
    const Bytes secondFrame (other.begin() + 13 + 16 * 3, other.end());
    ASSERT_EQ (secondFrame.front(), 0x2C);

    // An image separator, position 0,0, width and height of 0xFFFF each, packed byte 0, minimum
    // code size 2, one sub-block of one byte and a terminator.
    Bytes hugeSecondFrame { 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 1, 0x44, 0 };

    const struct
    {
        const char* name;
        Bytes tail;
    } cases[] = {
        { "second frame", secondFrame },
        { "second frame cut short", prefix (secondFrame, 20) },
        { "second frame 65535 square", hugeSecondFrame },
        { "extension cut short", { 0x21, 0xF9, 4, 1 } },
        { "bytes of no known kind", { 0x99, 0x12, 0x34 } },
    };

    for (const auto& c : cases)
    {
        auto bytes = head;
        bytes.insert (bytes.end(), c.tail.begin(), c.tail.end());
        const auto image = decode (bytes);

        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), 9) << c.name;
        // Each tail leaves the 9x7 first frame's pixels unchanged.
        EXPECT_TRUE (samePixels (image, first)) << c.name;
    }
}

namespace
{
// A GIF with a 4-colour global table and a frame whose LZW data is exactly
// the given codes, each `codeBits` wide.
Bytes gifWithCodes (int width, int height, int minimumCodeSize, const std::vector<std::pair<int, int>>& codes)
{
    // The 13-byte header: "GIF89a", then width and height as little-endian 16-bit values whose
    // high bytes are 0, so sides stay below 256. The packed byte sets the global-table flag with
    // size field 1, giving 2 << 1 = 4 entries, followed by background index 0 and aspect 0.
    Bytes b { 'G', 'I', 'F', '8', '9', 'a', (std::uint8_t) width, 0, (std::uint8_t) height, 0, 0x81, 0, 0 };

    for (int i = 0; i < 4; ++i)
        b.insert (b.end(), { (std::uint8_t) (i * 60), (std::uint8_t) (i * 30), (std::uint8_t) (200 - i * 40) });

    // The image descriptor: separator, left and top 0, the same width and height, and a packed
    // byte with no local table and no interlace, followed by the LZW minimum code size.
    b.insert (b.end(), { 0x2C, 0, 0, 0, 0, (std::uint8_t) width, 0, (std::uint8_t) height, 0, 0, (std::uint8_t) minimumCodeSize });

    Bytes data;
    std::uint32_t pending = 0;
    int pendingBits = 0;

    for (const auto& [code, bits] : codes)
    {
        // Codes are packed least significant bit first: each code goes above the bits still
        // pending, and whole bytes leave from the bottom. For clear (4, 3 bits) followed by 1 (3
        // bits), the first byte's low six bits are 4 | 1 << 3 = 12.
        pending |= (std::uint32_t) code << pendingBits;
        pendingBits += bits;

        while (pendingBits >= 8)
        {
            data.push_back ((std::uint8_t) pending);
            pending >>= 8;
            pendingBits -= 8;
        }
    }

    // A partial last byte is kept, with its unused high bits zero.
    if (pendingBits > 0)
        data.push_back ((std::uint8_t) pending);

    // All the data goes into one sub-block whose length byte counts at most 255, so the codes must
    // fit in 255 bytes.
    b.push_back ((std::uint8_t) data.size());
    b.insert (b.end(), data.begin(), data.end());
    // The block terminator, then the trailer.
    b.insert (b.end(), { 0x00, 0x3B });
    return b;
}

Bytes withByte (Bytes bytes, size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}
} // namespace

TEST (PictureDecoderGif, RefusesMalformedStructureAndCodes)
{
    // Codes for a 2x2 frame, minimum code size 2: clear = 4, end = 5, first
    // entry 6; codes widen to 4 bits once entry 7 is defined.
    const auto valid = gifWithCodes (2, 2, 2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 0, 4 }, { 5, 4 } });
    ASSERT_TRUE (decode (valid).isValid());

    // The end code may be left out: the block terminator closes the data.
    const auto noEndCode = decode (gifWithCodes (2, 2, 2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 0, 4 } }));
    ASSERT_TRUE (noEndCode.isValid());
    EXPECT_TRUE (samePixels (noEndCode, decode (valid)));

    // The frame follows the 13-byte header and the 4 x 3 = 12 table bytes.
    const auto frameAt = (size_t) 13 + 12;
    auto noTable = valid;
    // Clearing byte 10 drops the global-table flag, and erasing bytes 13 to 24 removes the table,
    // so the frame follows the header directly and no colour table exists anywhere.
    noTable[10] = 0x00;                                          // no global table flag; frame has none either
    noTable.erase (noTable.begin() + 13, noTable.begin() + 25);

    // From frameAt, offset 5 is the width's low byte, 5 to 8 hold width and height, and 10 is the
    // minimum code size. After clear and 1 the next free entry is 6, so code 7 is not yet defined.
    // Code 6 straight after a clear has no earlier string to build on. Clear codes alone define no
    // pixels.
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "no colour table", noTable },
        { "screen width 0", withByte (valid, 6, 0) },
        { "frame width 0", withByte (valid, frameAt + 5, 0) },
        { "minimum code size 0", withByte (valid, frameAt + 10, 0) },
        { "minimum code size 9", withByte (valid, frameAt + 10, 9) },
        { "minimum code size 12", withByte (valid, frameAt + 10, 12) },
        { "trailer before the frame", withByte (valid, frameAt, 0x3B) },
        { "unknown block before the frame", withByte (valid, frameAt, 0x99) },
        { "huge frame", withByte (withByte (withByte (withByte (valid, frameAt + 5, 0xFF), frameAt + 6, 0xFF), frameAt + 7, 0xFF), frameAt + 8, 0xFF) },
        { "code not yet in the table", gifWithCodes (2, 2, 2, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 5, 3 } }) },
        { "table entry straight after clear", gifWithCodes (2, 2, 2, { { 4, 3 }, { 6, 3 }, { 5, 3 } }) },
        { "end code before the last pixel", gifWithCodes (2, 2, 2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 5, 3 }, { 3, 3 } }) },
        { "data ends before the last pixel", gifWithCodes (2, 2, 2, { { 4, 3 }, { 1, 3 } }) },
        { "clear code alone", gifWithCodes (2, 2, 2, { { 4, 3 }, { 4, 3 }, { 4, 3 }, { 4, 3 } }) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.bytes).isValid()) << c.name;
}

//==============================================================================
namespace
{
// The picture's bytes with the JPEG start-of-frame sides replaced.
Bytes withJpegSize (Bytes jpeg, int width, int height)
{
    // Searches from byte 2, past the start-of-image marker, for a baseline (0xFFC0) or progressive
    // (0xFFC2) start-of-frame marker. The marker is followed by a 2-byte length and a 1-byte
    // precision, so height and width are big-endian 16-bit values at offsets 5 and 7.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
        {
            jpeg[i + 5] = (std::uint8_t) (height >> 8); jpeg[i + 6] = (std::uint8_t) height;
            jpeg[i + 7] = (std::uint8_t) (width >> 8);  jpeg[i + 8] = (std::uint8_t) width;
            return jpeg;
        }
    }

    // With no such marker the current test fails and the bytes come back unchanged.
    ADD_FAILURE() << "no start of frame";
    return jpeg;
}

Bytes withGifFrameSize (const GifPicture& picture, int width, int height)
{
    auto bytes = encodeGif (picture).bytes;
    // The frame follows the 13-byte header and, when the packed byte's top bit marks a global
    // table, 3 x (2 << size field) table bytes; a 4-entry table puts the frame at 13 + 12 = 25.
    const auto frame = (size_t) 13 + ((bytes[10] & 0x80) != 0 ? (size_t) (2 << (bytes[10] & 7)) * 3 : 0);
    EXPECT_EQ (bytes[frame], 0x2C);
    // GIF sides are little-endian, low byte first.
    bytes[frame + 5] = (std::uint8_t) width; bytes[frame + 6] = (std::uint8_t) (width >> 8);
    bytes[frame + 7] = (std::uint8_t) height; bytes[frame + 8] = (std::uint8_t) (height >> 8);
    return bytes;
}

GifPicture uniformGif (int width, int height)
{
    GifPicture picture;
    picture.width = width;
    picture.height = height;
    picture.globalTable = makeGifTable (4);
    // Every pixel uses index 2 of a 4-entry table.
    picture.indices.assign ((size_t) width * (size_t) height, 2);
    return picture;
}

Bytes uniformJpeg (int width, int height)
{
    // The last argument clears the image, so the JPEG is uniformly black.
    juce::Image image (juce::Image::RGB, width, height, true);
    return encodeJpegWithLibjpeg (image);
}
} // namespace

// Complete pictures just inside and just outside the limits: the limit, not
// missing data, decides.
TEST (PictureDecoderLimits, RefusesCompletePicturesBeyondTheSizeLimits)
{
    // Each file is complete and valid apart from its size, so only the limits decide. A side of
    // maxPictureSide passes in each format, one more fails, and 10001x10000 fails on area alone.
    const struct
    {
        const char* name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        { "PNG widest", encodeBlankPng (maxPictureSide, 1), true },
        { "PNG too wide", encodeBlankPng (maxPictureSide + 1, 1), false },
        { "PNG too high", encodeBlankPng (1, maxPictureSide + 1), false },
        { "PNG too many pixels", encodeBlankPng (10001, 10000), false },
        { "JPEG widest", uniformJpeg (maxPictureSide, 8), true },
        { "JPEG too wide", uniformJpeg (maxPictureSide + 1, 8), false },
        { "GIF widest", encodeGif (uniformGif (maxPictureSide, 1)).bytes, true },
        { "GIF too wide", encodeGif (uniformGif (maxPictureSide + 1, 1)).bytes, false },
        { "GIF too high", encodeGif (uniformGif (1, maxPictureSide + 1)).bytes, false },
    };

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.bytes.empty()) << c.name;
        EXPECT_EQ (decode (c.bytes).isValid(), c.valid) << c.name;
    }
}

// Sizes a decoder would need gigabytes for, declared by a few bytes: refused
// from the header, before any pixel memory.
TEST (PictureDecoderLimits, RefusesHugeDeclaredSizesFromTheHeader)
{
    // Only the header is patched, so each file still holds the small picture's data while
    // declaring a size from just above the limits up to 2^31 - 1.
    const auto png = encodePng (makeQuadrantImage (8, 8));
    const auto jpeg = encodeJpeg (makeQuadrantImage (16, 16));
    const auto progressive = progressiveJpeg();
    const auto gif = gifPicture (4, 4, 4, 30);

    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "PNG 2^31-1 square", withPngSize (png, 0x7fffffff, 0x7fffffff) },
        { "PNG 100000 square", withPngSize (png, 100000, 100000) },
        { "PNG 65535 square", withPngSize (png, 65535, 65535) },
        { "PNG 20001 wide", withPngSize (png, 20001, 8) },
        { "JPEG 65500 square", withJpegSize (jpeg, 65500, 65500) },
        { "JPEG 20000 square", withJpegSize (jpeg, 20000, 20000) },
        { "progressive JPEG 65500 square", withJpegSize (progressive, 65500, 65500) },
        { "GIF 65535 square", withGifFrameSize (gif, 65535, 65535) },
        { "GIF 20000 x 5001", withGifFrameSize (gif, 20000, 5001) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.bytes).isValid()) << c.name;
}

//==============================================================================
// Every cut of a complete picture is refused: the decoders never hand out a
// picture with made-up rows.
TEST (PictureDecoderHostile, RefusesEveryTruncation)
{
    JpegOptions restarts;
    restarts.restartRows = 1;
    const auto palettePng = withPaletteAlpha (pngPicture (PNG_COLOR_TYPE_PALETTE, 4, 14, 9, 40));

    // Variants cover separate decoding paths: a palette with tRNS, interlaced 16-bit PNG, restart
    // markers, progressive, grey and CMYK JPEG.
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "PNG RGB", encodePng (makeAsymmetricImage (juce::Image::RGB, 20, 12)) },
        { "PNG palette with tRNS", encodePngWithLibpng (palettePng) },
        { "PNG interlaced RGBA 16-bit", encodePngWithLibpng (interlaced (pngPicture (PNG_COLOR_TYPE_RGB_ALPHA, 16, 9, 9, 41))) },
        { "JPEG baseline", encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 24, 16), 0.9f) },
        { "JPEG restart markers", encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 24, 24), restarts) },
        { "JPEG progressive", progressiveJpeg() },
        { "JPEG grayscale", grayscaleJpeg() },
        { "JPEG CMYK", encodeCmykJpeg (16, 16, cmykSamples(), false, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (decode (c.bytes).isValid());

        // Every length short of the whole file is refused, from 0 up to dropping only the last
        // byte.
        for (size_t length = 0; length < c.bytes.size(); ++length)
            EXPECT_FALSE (decode (prefix (c.bytes, length)).isValid()) << "cut to " << length << " of " << c.bytes.size();
    }
}

TEST (PictureDecoderHostile, RefusesPngChecksumErrorsInAnyChunk)
{
    auto picture = withPaletteAlpha (pngPicture (PNG_COLOR_TYPE_PALETTE, 8, 10, 10, 50));
    // A tEXt chunk is added so that the checksum of an ancillary chunk is also tried.
    picture.text = "taken at the session";
    const auto png = encodePngWithLibpng (picture);
    ASSERT_TRUE (decode (png).isValid());

    // Each chunk's CRC is broken in turn, IEND included, and every one makes the picture refused.
    for (const auto* chunk : { "IHDR", "PLTE", "tRNS", "tEXt", "IDAT", "IEND" })
        EXPECT_FALSE (decode (withBrokenPngCrc (png, chunk)).isValid()) << chunk;
}

TEST (PictureDecoderHostile, RefusesEmptyInputRandomBytesAndWrongSignatures)
{
    const auto png = encodePng (makeQuadrantImage (8, 8));
    const auto jpeg = encodeJpeg (makeQuadrantImage (16, 16));
    const auto gif = encodeGif (gifPicture (4, 4, 4, 60)).bytes;
    ASSERT_TRUE (decode (png).isValid());
    ASSERT_TRUE (decode (jpeg).isValid());
    ASSERT_TRUE (decode (gif).isValid());

    // Null data of either size, and real data with size 0, are refused.
    EXPECT_FALSE (decodePicture (nullptr, 0).isValid());
    EXPECT_FALSE (decodePicture (nullptr, 1000).isValid());
    EXPECT_FALSE (decodePicture (png.data(), 0).isValid());

    // Single-byte changes to each format's signature, and each signature with nothing after it.
    std::vector<std::pair<std::string, Bytes>> cases = {
        { "PNG, first byte changed", withByte (png, 0, 0x88) },
        { "PNG, last signature byte changed", withByte (png, 7, 0x0B) },
        { "JPEG, no marker after the start", withByte (jpeg, 2, 0x00) },
        { "JPEG, start of image changed", withByte (jpeg, 1, 0xD9) },
        { "GIF88a", withByte (gif, 4, '8') },
        { "gif89a", withByte (gif, 0, 'g') },
        { "PNG signature alone", prefix (png, 8) },
        { "JPEG start alone", prefix (jpeg, 3) },
        { "GIF header alone", prefix (gif, 6) },
    };

    // A fixed seed keeps the random cases the same on every run.
    std::mt19937 random (1234);

    for (int i = 0; i < 100; ++i)
    {
        // 100 noise buffers of 1 to 3000 bytes, each tried alone and after each format's start:
        // the first 16 PNG bytes (signature plus the first chunk's length and type), the 3-byte
        // JPEG start and the 6-byte GIF header. This way the noise reaches each decoder past
        // detection.
        Bytes noise ((size_t) (1 + random() % 3000));

        for (auto& b : noise)
            b = (std::uint8_t) random();

        cases.push_back ({ "random " + std::to_string (i), noise });

        for (const auto& signature : { prefix (png, 16), prefix (jpeg, 3), prefix (gif, 6) })
        {
            auto after = noise;
            after.insert (after.begin(), signature.begin(), signature.end());
            cases.push_back ({ "signature then random " + std::to_string (i), after });
        }
    }

    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (decode (bytes).isValid()) << name;
}

// Damaged pictures may or may not decode (a changed pixel byte is still a
// picture); they must never crash, read outside the bytes (the sanitizer
// builds check that) or give an image beyond the limits.
TEST (PictureDecoderHostile, SurvivesDamagedPictures)
{
    JpegOptions progressive;
    progressive.progressive = true;
    auto gif = gifPicture (30, 20, 256, 70);
    gif.interlaced = true;

    // Five 30x20 sources: ARGB PNG, interlaced palette PNG, baseline and progressive JPEG, and
    // interlaced GIF.
    const Bytes sources[] = {
        encodePng (makeAsymmetricImage (juce::Image::ARGB, 30, 20)),
        encodePngWithLibpng (interlaced (pngPicture (PNG_COLOR_TYPE_PALETTE, 2, 30, 20, 71))),
        encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 30, 20), 0.8f),
        encodeJpegWithLibjpeg (makeAsymmetricImage (juce::Image::RGB, 30, 20), progressive),
        encodeGif (gif).bytes,
    };

    std::mt19937 random (99);
    int decoded = 0, refused = 0;

    for (const auto& source : sources)
    {
        for (int round = 0; round < 300; ++round)
        {
            auto damaged = source;
            // Each round changes 1 to 4 bytes at random positions in a fresh copy of the source.
            const int changes = 1 + (int) (random() % 4);

            for (int i = 0; i < changes; ++i)
                damaged[random() % damaged.size()] = (std::uint8_t) random();

            const auto image = decode (damaged);

            if (image.isValid())
            {
                ++decoded;
                // A decoded image must be within the size limits and be RGB or ARGB; its pixels
                // are not checked.
                EXPECT_TRUE (pictureSizeIsAcceptable (image.getWidth(), image.getHeight()));
                EXPECT_TRUE (image.getFormat() == juce::Image::RGB || image.getFormat() == juce::Image::ARGB);
            }
            else
            {
                ++refused;
            }
        }
    }

    // Both outcomes occur, so the damage reaches past the checks at the start.
    EXPECT_GT (decoded, 0);
    EXPECT_GT (refused, 0);
}
