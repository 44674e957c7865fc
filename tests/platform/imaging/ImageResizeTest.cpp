/*
 * Tests resizeToMaxDimension and resizeToSize, the downscalers of ImageResize. Sources are filled
 * locally or made by the shared fixtures (makeAsymmetricImage, samePixels). Results are checked
 * for size, pixel format, an untouched source, and getting the very source back when nothing needs
 * scaling. Pixel values are checked against area averaging: exactly for uniform colours,
 * checkerboards and a double-precision reference computed here, and loosely against the
 * framework's own rescale on a smooth gradient. The last test prints its timing.
 */
#include <gtest/gtest.h>

#include "platform/imaging/ImageResize.h"
#include "support/ImageFixtures.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

using namespace veltrix::test;

namespace
{
// clear() sets every pixel to the colour without blending, so the stored bytes are the same at
// every position, which the uniform-colour test relies on.
juce::Image filled (juce::Image::PixelFormat format, int w, int h, juce::Colour colour)
{
    juce::Image image (format, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// Mean of every byte channel of the image.
std::vector<double> channelMeans (const juce::Image& image)
{
    // Each byte of a pixel is summed separately, so channels follow the stored layout and the
    // means of two images of the same format compare channel for channel.
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
    std::vector<double> sums ((size_t) d.pixelStride, 0.0);

    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            for (int c = 0; c < d.pixelStride; ++c)
                sums[(size_t) c] += d.getPixelPointer (x, y)[c];

    for (auto& s : sums)
        s /= (double) d.width * d.height;

    return sums;
}
} // namespace

//==============================================================================
struct SizeCase
{
    int w, h, maxSide, expectedW, expectedH;
};

// Known examples, both orientations, and elongated pictures whose short
// side would truncate to 0 (kept at one pixel).
TEST (ResizeToMaxDimension, ResultSizes)
{
    // Worked values: 4032x3024 to 2268 scales by 2268/4032 = 0.5625, and 3024 x 0.5625 = 1701
    // exactly. 4000x3000 to 1134 gives 850.5 for the short side, expected as 850, and 2269x10
    // gives 9.996, expected as 9, so fractions are dropped rather than rounded. 5000x1 would give
    // 0.45 and stays 1.
    const SizeCase cases[] = {
        { 4032, 3024, 2268, 2268, 1701 },
        { 3024, 4032, 2268, 1701, 2268 },
        { 3000, 1000, 2268, 2268, 756 },
        { 1000, 3000, 2268, 756, 2268 },
        { 4000, 3000, 1134, 1134, 850 },
        { 3000, 4000, 1134, 850, 1134 },
        { 2269, 10, 2268, 2268, 9 },
        { 10, 2269, 2268, 9, 2268 },
        { 5000, 1, 2268, 2268, 1 },
        { 1, 5000, 2268, 1, 2268 },
        { 100, 100, 1, 1, 1 },
        { 3, 2, 2, 2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + "x" + std::to_string (c.h) + " max " + std::to_string (c.maxSide));
        const auto source = filled (juce::Image::RGB, c.w, c.h, juce::Colours::orange);
        const auto result = resizeToMaxDimension (source, c.maxSide);
        ASSERT_TRUE (result.isValid());
        EXPECT_EQ (result.getWidth(), c.expectedW);
        EXPECT_EQ (result.getHeight(), c.expectedH);
        // The result keeps the source's pixel format, and its far corner still has the fill
        // colour, so the last row and column are written too.
        EXPECT_EQ (result.getFormat(), juce::Image::RGB);
        EXPECT_EQ (result.getPixelAt (result.getWidth() - 1, result.getHeight() - 1), juce::Colours::orange);
    }
}

// Pictures that fit are returned as the same image: no copy, never upscaled.
TEST (ResizeToMaxDimension, FittingPicturesAreTheSameImage)
{
    // Each size has its longer side at or below 2268, and 2268x2268 sits exactly on it. Equal
    // getPixelData pointers show that the source image itself comes back, not an equal copy.
    const std::pair<int, int> sizes[] = { { 2268, 2268 }, { 2268, 1 }, { 1, 2268 }, { 100, 50 }, { 1, 1 } };

    for (const auto& [w, h] : sizes)
    {
        const auto source = filled (juce::Image::ARGB, w, h, juce::Colours::red);
        const auto result = resizeToMaxDimension (source, 2268);
        EXPECT_TRUE (result.getPixelData() == source.getPixelData()) << w << "x" << h;
    }

    const auto small = filled (juce::Image::RGB, 10, 20, juce::Colours::red);
    EXPECT_TRUE (resizeToMaxDimension (small, 1000).getPixelData() == small.getPixelData()) << "no upscaling";
}

// A limit of 0 or below keeps the picture unscaled and valid.
TEST (ResizeToMaxDimension, ZeroOrNegativeLimitKeepsThePicture)
{
    const auto source = filled (juce::Image::RGB, 300, 200, juce::Colours::green);

    for (const int limit : { 0, -1, -2268, std::numeric_limits<int>::min() })
    {
        const auto result = resizeToMaxDimension (source, limit);
        EXPECT_TRUE (result.isValid()) << limit;
        // Every limit, down to the most negative int, gives back the source's own pixel data, just
        // as a picture that already fits does.
        EXPECT_TRUE (result.getPixelData() == source.getPixelData()) << limit;
    }
}

TEST (ResizeToMaxDimension, NullImage)
{
    for (const int limit : { 0, -1, 1, 2268 })
        EXPECT_TRUE (resizeToMaxDimension (juce::Image(), limit).isNull()) << limit;
}

TEST (ResizeToMaxDimension, SourceIsNeverModified)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel })
    {
        // makeAsymmetricImage gives content that differs from place to place, and the copy taken
        // before the call shows the source keeps its pixels in each format. The expected height is
        // 61 x 40/97 = 25.15, dropped to 25.
        const auto source = makeAsymmetricImage (format, 97, 61);
        const auto copy = source.createCopy();
        const auto result = resizeToMaxDimension (source, 40);
        EXPECT_EQ (result.getWidth(), 40);
        EXPECT_EQ (result.getHeight(), 25);
        EXPECT_EQ (result.getFormat(), format);
        EXPECT_TRUE (samePixels (source, copy));
    }
}

//==============================================================================
// Quality: area averaging.
TEST (ResizeToMaxDimension, UniformColourStaysExact)
{
    // A half-transparent ARGB colour and a SingleChannel value are included, so exactness is
    // checked for premultiplied storage and one-byte pixels as well as RGB.
    const std::pair<juce::Image::PixelFormat, juce::Colour> cases[] = {
        { juce::Image::RGB, juce::Colour (12, 200, 77) },
        { juce::Image::ARGB, juce::Colour (12, 200, 77) },
        { juce::Image::ARGB, juce::Colour ((juce::uint8) 200, 100, 50, (juce::uint8) 128) },
        { juce::Image::SingleChannel, juce::Colour::fromRGBA (0, 0, 0, 99) },
    };

    for (const auto& [format, colour] : cases)
    {
        const auto source = filled (format, 1037, 611, colour);
        const auto result = resizeToMaxDimension (source, 333);
        const juce::Image::BitmapData s (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);
        int mismatches = 0;

        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                mismatches += std::memcmp (d.getPixelPointer (x, y), s.getPixelPointer (0, 0), (size_t) d.pixelStride) != 0;

        EXPECT_EQ (mismatches, 0) << "format " << (int) format;
    }
}

// A checkerboard halved averages each 2×2 block exactly: no aliasing.
TEST (ResizeToMaxDimension, CheckerboardHalvedIsGrey)
{
    juce::Image source (juce::Image::RGB, 400, 200, false);
    {
        const juce::Image::BitmapData d (source, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 400; ++x)
                std::memset (d.getPixelPointer (x, y), ((x + y) % 2) ? 255 : 0, 3);
    }

    // 400x200 to 200 halves both sides, so each result pixel averages one 2x2 block holding two
    // black and two white pixels: (2 x 255 + 2 x 0) / 4 = 127.5, accepted as 128 within 1
    // whichever way it rounds.
    const auto result = resizeToMaxDimension (source, 200);
    ASSERT_EQ (result.getWidth(), 200);
    ASSERT_EQ (result.getHeight(), 100);
    const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR (d.getPixelPointer (x, y)[c], 128, 1) << x << "," << y;
}

// One-pixel stripes at a non-integer ratio: every output pixel is an average
// of covered pixels, so none is near black or white (a point sampler would
// give both).
TEST (ResizeToMaxDimension, FineStripesAtNonIntegerRatio)
{
    juce::Image source (juce::Image::SingleChannel, 1000, 10, false);
    {
        const juce::Image::BitmapData d (source, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 1000; ++x)
                *d.getPixelPointer (x, y) = (x % 2) ? 255 : 0;
    }

    const auto result = resizeToMaxDimension (source, 293); // ratio ≈ 3.41
    ASSERT_EQ (result.getWidth(), 293);
    // The height is 10 x 293/1000 = 2.93, dropped to 2.
    ASSERT_EQ (result.getHeight(), 2);
    const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);

    for (int x = 0; x < d.width; ++x)
        EXPECT_NEAR (*d.getPixelPointer (x, 0), 127.5, 40) << x;
}

// Area averaging keeps the picture's mean brightness and its gradient's order.
TEST (ResizeToMaxDimension, MeanAndMonotonicityKept)
{
    // Channel 0 rises with x alone and channel 1 with y alone, so both must stay non-decreasing
    // after averaging. Channel 2 wraps around and only enters the mean check.
    juce::Image source (juce::Image::RGB, 1501, 977, false);
    {
        const juce::Image::BitmapData d (source, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
            {
                auto* p = d.getPixelPointer (x, y);
                p[0] = (juce::uint8) (x * 255 / 1500);
                p[1] = (juce::uint8) (y * 255 / 976);
                p[2] = (juce::uint8) ((x * 7 + y * 13) & 0xff);
            }
    }

    const auto result = resizeToMaxDimension (source, 500);
    ASSERT_EQ (result.getWidth(), 500);
    // 977 x 500/1501 = 325.45, dropped to 325.
    ASSERT_EQ (result.getHeight(), 325);

    const auto before = channelMeans (source);
    const auto after = channelMeans (result);

    for (size_t c = 0; c < before.size(); ++c)
        EXPECT_NEAR (after[c], before[c], 1.0) << "channel " << c;

    const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < d.height; ++y)
        for (int x = 1; x < d.width; ++x)
            ASSERT_GE (d.getPixelPointer (x, y)[0], d.getPixelPointer (x - 1, y)[0]) << x << "," << y;

    for (int y = 1; y < d.height; ++y)
        ASSERT_GE (d.getPixelPointer (7, y)[1], d.getPixelPointer (7, y - 1)[1]) << y;
}

// Premultiplied ARGB: a transparent pixel adds no colour, and every averaged
// pixel stays a valid premultiplied value (colour ≤ alpha).
TEST (ResizeToMaxDimension, PremultipliedAlphaAveraging)
{
    juce::Image source (juce::Image::ARGB, 200, 100, true); // transparent black
    {
        juce::Graphics g (source);
        g.setColour (juce::Colours::red);

        for (int x = 0; x < 200; x += 2)
            g.fillRect (x, 0, 1, 100); // every other column opaque red
    }

    // Halving pairs each red column with a transparent one. Averaging premultiplied values gives
    // half alpha with red at half strength, which unpremultiplies to full red, so red must be 250
    // or more and green and blue at most 2.
    const auto result = resizeToMaxDimension (source, 100);
    ASSERT_EQ (result.getWidth(), 100);
    ASSERT_EQ (result.getHeight(), 50);

    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 100; x += 9)
        {
            const auto c = result.getPixelAt (x, y); // unpremultiplied
            EXPECT_NEAR (c.getAlpha(), 128, 1);
            EXPECT_GE (c.getRed(), 250);
            EXPECT_LE (c.getGreen(), 2);
            EXPECT_LE (c.getBlue(), 2);
        }

    const auto noisy = makeAsymmetricImage (juce::Image::ARGB, 301, 203);
    {
        // Give it varied alpha, keeping it premultiplied.
        const juce::Image::BitmapData d (noisy, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
            {
                auto* p = reinterpret_cast<juce::PixelARGB*> (d.getPixelPointer (x, y));
                // multiplyAlpha scales all four stored channels together, so each pixel stays
                // premultiplied while its alpha varies with position.
                p->multiplyAlpha ((x * 31 + y * 17) & 0xff);
            }
    }

    // 301 to 77 wide mixes about four pixels of different alpha into each result pixel. A colour
    // channel above alpha would not be a valid premultiplied pixel.
    const auto small = resizeToMaxDimension (noisy, 77);
    const juce::Image::BitmapData d (small, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (d.getPixelPointer (x, y));
            ASSERT_LE (p->getRed(), p->getAlpha());
            ASSERT_LE (p->getGreen(), p->getAlpha());
            ASSERT_LE (p->getBlue(), p->getAlpha());
        }
}

// Every pixel as the plain definition gives it: the average over the
// destination pixel's exact footprint, each source pixel weighted by its
// overlap, computed here in double precision one pixel at a time. Sizes cover
// footprints of one to many source pixels, runs that end at the picture's far
// edge, one-pixel results and every pixel layout.
TEST (ResizeToSize, EachPixelIsTheAverageOverItsFootprint)
{
    const struct { juce::Image::PixelFormat format; int w, h, newW, newH; } cases[] = {
        { juce::Image::RGB, 2520, 37, 2268, 33 },     // the intake's 5/8-scale decode to 2268 px
        { juce::Image::RGB, 403, 302, 226, 170 },     // about 1.78: up to 3 source pixels each
        { juce::Image::RGB, 100, 90, 33, 31 },        // about 3: up to 4
        { juce::Image::RGB, 97, 61, 7, 5 },           // up to 15
        { juce::Image::RGB, 50, 40, 1, 1 },           // the whole picture in one pixel
        { juce::Image::RGB, 31, 29, 30, 28 },         // barely smaller
        { juce::Image::ARGB, 301, 199, 170, 113 },
        { juce::Image::ARGB, 64, 64, 21, 64 },        // one axis unchanged
        { juce::Image::SingleChannel, 123, 77, 40, 25 },
    };

    // Returns the source pixels under result pixel i with their weights: the footprint is [i x
    // ratio, (i + 1) x ratio), and each source pixel weighs its overlap divided by the footprint's
    // width. For 5 source pixels into 2, the ratio is 2.5: pixel 0 covers [0, 2.5) with weights
    // 0.4, 0.4 and 0.2 on pixels 0 to 2, and pixel 1 covers [2.5, 5) with 0.2, 0.4 and 0.4 on
    // pixels 2 to 4.
    const auto weightsOf = [] (int sourceLength, int destLength, int i)
    {
        const double ratio = (double) sourceLength / destLength;
        // The last footprint ends exactly at sourceLength, not at (i + 1) x ratio, which in
        // floating point could fall just short and drop a sliver of the last pixel.
        const double lo = i * ratio, hi = i == destLength - 1 ? (double) sourceLength : (i + 1) * ratio;
        std::vector<std::pair<int, double>> weights;
        // The loop stops at sourceLength even when ceil(hi) passes it, and a zero overlap, where a
        // footprint ends exactly on a pixel boundary, adds no entry.
        for (int j = (int) std::floor (lo); j < std::min (sourceLength, (int) std::ceil (hi)); ++j)
            if (const double overlap = std::min (hi, j + 1.0) - std::max (lo, (double) j); overlap > 0)
                weights.push_back ({ j, overlap / (hi - lo) });
        return weights;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + " to " + juce::String (c.newW) + "x" + juce::String (c.newH)
                      + " format " + juce::String ((int) c.format));
        const auto source = makeAsymmetricImage (c.format, c.w, c.h);
        const auto result = resizeToSize (source, c.newW, c.newH);
        ASSERT_EQ (result.getWidth(), c.newW);
        ASSERT_EQ (result.getHeight(), c.newH);

        const juce::Image::BitmapData s (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);
        int worst = 0;

        for (int y = 0; y < c.newH; ++y)
            for (int x = 0; x < c.newW; ++x)
                for (int channel = 0; channel < s.pixelStride; ++channel)
                {
                    double expected = 0;
                    for (const auto& [row, wy] : weightsOf (c.h, c.newH, y))
                        for (const auto& [column, wx] : weightsOf (c.w, c.newW, x))
                            expected += wy * wx * s.getPixelPointer (column, row)[channel];

                    // The reference is the product of row and column weights summed in double. The
                    // rounded gap to the stored byte is kept as the worst case over all channels
                    // and pixels, and it may be at most 1.
                    worst = std::max (worst, (int) std::lround (std::abs (d.getPixelPointer (x, y)[channel] - expected)));
                }

        EXPECT_LE (worst, 1);
    }
}

// Close to the framework's own high-quality rescale on a smooth picture.
TEST (ResizeToMaxDimension, AgreesWithFrameworkOnSmoothPicture)
{
    juce::Image source (juce::Image::RGB, 1200, 800, false);
    {
        juce::Graphics g (source);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0, 0, juce::Colours::yellow, 1200, 800, false));
        g.fillAll();
    }

    const auto ours = resizeToMaxDimension (source, 700);
    const auto theirs = source.rescaled (ours.getWidth(), ours.getHeight(), juce::Graphics::highResamplingQuality);
    double total = 0;

    // Only pixels at least 10 from every border are compared, and their mean absolute difference
    // per colour channel must stay below 2 levels.
    for (int y = 10; y < ours.getHeight() - 10; ++y)
        for (int x = 10; x < ours.getWidth() - 10; ++x)
        {
            const auto a = ours.getPixelAt (x, y), b = theirs.getPixelAt (x, y);
            total += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        }

    const double meanDifference = total / (3.0 * (ours.getWidth() - 20) * (ours.getHeight() - 20));
    EXPECT_LT (meanDifference, 2.0);
}

// 12 megapixels to the local default: timings printed (loose bound so that
// sanitizer builds pass too).
TEST (ResizeToMaxDimension, TwelveMegapixels)
{
    // 4032x3024 to 2268 gives 2268x1701 (scale 0.5625) in both RGB and ARGB. The 10-second bound
    // only guards against a runaway; the printed time is there to be read.
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        const auto source = makeAsymmetricImage (format, 4032, 3024);
        const auto start = std::chrono::steady_clock::now();
        const auto result = resizeToMaxDimension (source, 2268);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        std::cout << "[ timing   ] resizeToMaxDimension 4032x3024 " << (format == juce::Image::RGB ? "RGB" : "ARGB")
                  << " to 2268: " << ms << " ms\n";
        EXPECT_EQ (result.getWidth(), 2268);
        EXPECT_EQ (result.getHeight(), 1701);
        EXPECT_LT (ms, 10000.0);
    }
}
