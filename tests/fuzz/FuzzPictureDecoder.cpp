// libFuzzer target for the picture decoder: any bytes through
// detectPictureFormat and decodePicture (PNG through libpng, JPEG through
// libjpeg, GIF through giflib).
//
// Oracles: no crash, no read or write outside the input or the image
// (AddressSanitizer, UndefinedBehaviorSanitizer); a decoded image is valid,
// within the size limits, RGB or premultiplied ARGB (no colour above its
// alpha), and only comes from bytes with a known signature. Every pixel row is
// read, so rows the decoder claims but never allocated would show.
//
// Seeds: tests/fuzz/corpus/fuzz_picture_decoder/, small pictures of every
// kind the decoder takes. They are made by this very binary:
//   VELTRIX_FUZZ_WRITE_SEEDS=<folder> ./fuzz_picture_decoder

#include "platform/imaging/PictureAllocation.h"
#include "platform/imaging/PictureDecoder.h"
#include "support/GifFixtures.h"
#include "support/ImageFixtures.h"
#include "support/JpegFixtures.h"
#include "support/PngFixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_picture_decoder: %s\n", what);
        std::abort();
    }
}

void checkPixels (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::uint32_t sum = 0;

    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = data.getLinePointer (y);

        if (image.getFormat() == juce::Image::ARGB)
        {
            for (int x = 0; x < data.width; ++x)
            {
                const auto& p = reinterpret_cast<const juce::PixelARGB*> (line)[x];
                check (p.getRed() <= p.getAlpha() && p.getGreen() <= p.getAlpha() && p.getBlue() <= p.getAlpha(),
                       "ARGB pixel is not premultiplied");
            }
        }
        else
        {
            for (int i = 0; i < data.width * data.pixelStride; ++i)
                sum += line[i];
        }
    }

    // Keeps the reads of RGB rows from being optimised away.
    static volatile std::uint32_t sink;
    sink = sum;
}

//==============================================================================
void writeSeeds (const juce::File& folder)
{
    using namespace veltrix::test;
    folder.createDirectory();

    auto write = [&] (const juce::String& name, const Bytes& bytes)
    {
        check (! bytes.empty(), "a seed could not be made");
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    };

    const auto picture = makeAsymmetricImage (juce::Image::RGB, 12, 9);

    write ("png-rgb", encodePng (picture));
    write ("png-argb", encodePng (makeAsymmetricImage (juce::Image::ARGB, 7, 5)));

    auto palettePng = PngPicture {};
    palettePng.width = 9;
    palettePng.height = 7;
    palettePng.colourType = 3;
    palettePng.bitDepth = 4;
    palettePng.interlaced = true;
    palettePng.palette = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    palettePng.paletteAlpha = { 0, 128 };
    palettePng.text = "seed";
    fillPngSamples (palettePng, 1);
    write ("png-palette-trns-interlaced", encodePngWithLibpng (palettePng));

    auto greyPng = PngPicture {};
    greyPng.width = 10;
    greyPng.height = 6;
    greyPng.colourType = 0;
    greyPng.bitDepth = 16;
    greyPng.hasTransparentColour = true;
    fillPngSamples (greyPng, 2);
    write ("png-grey16-trns", encodePngWithLibpng (greyPng));

    write ("jpeg-baseline", encodeJpeg (picture, 0.8f));

    JpegOptions progressive;
    progressive.progressive = true;
    write ("jpeg-progressive", encodeJpegWithLibjpeg (picture, progressive));

    JpegOptions grey;
    grey.colour = JpegColour::grayscale;
    grey.restartRows = 1;
    write ("jpeg-grey-restarts", encodeJpegWithLibjpeg (picture, grey));

    Bytes cmyk (8 * 8 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = (std::uint8_t) (i * 7);
    write ("jpeg-cmyk-adobe", encodeCmykJpeg (8, 8, cmyk, false, true));
    write ("jpeg-ycck", encodeCmykJpeg (8, 8, cmyk, true, true));

    GifPicture gif;
    gif.width = 10;
    gif.height = 7;
    gif.globalTable = makeGifTable (8);
    for (int i = 0; i < gif.width * gif.height; ++i)
        gif.indices.push_back ((std::uint8_t) ((i * i) % 8));
    write ("gif-plain", encodeGif (gif).bytes);

    auto transparent = gif;
    transparent.interlaced = true;
    transparent.transparentIndex = 3;
    transparent.localTable = makeGifTable (16);
    transparent.subBlockSize = 7;
    write ("gif-interlaced-transparent-local", encodeGif (transparent).bytes);

    GifPicture full;
    full.width = 40;
    full.height = 30;
    full.globalTable = makeGifTable (256);
    for (int i = 0; i < full.width * full.height; ++i)
        full.indices.push_back ((std::uint8_t) ((i * 2654435761u) >> 24));
    full.clearWhenFull = false;
    write ("gif-256-deferred-clear", encodeGif (full).bytes);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* folder = std::getenv ("VELTRIX_FUZZ_WRITE_SEEDS"))
    {
        writeSeeds (juce::File (folder));
        std::exit (0);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto format = detectPictureFormat (data, size);
    const auto image = decodePicture (data, size);

    if (! image.isValid())
        return 0;

    check (format.isNotEmpty(), "decoded bytes without a known signature");
    check (pictureSizeIsAcceptable (image.getWidth(), image.getHeight()), "decoded image beyond the size limits");
    check (image.getFormat() == juce::Image::RGB || image.getFormat() == juce::Image::ARGB, "decoded image of another format");
    checkPixels (image);
    return 0;
}
