#pragma once

#include "support/ImageFixtures.h"

#include <array>
#include <string>

// PNG files of every colour type and bit depth made with libpng, the pixels
// they stand for, and surgery on their chunks (sizes, checksums).
namespace veltrix::test
{
struct PngPicture
{
    int width = 1, height = 1;
    int colourType = 2;                      // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::vector<std::uint8_t> paletteAlpha;  // tRNS for palettes
    bool hasTransparentColour = false;       // tRNS for grey and RGB
    std::array<std::uint16_t, 3> transparentColour {}; // grey in [0]
    std::vector<std::uint16_t> samples;      // width * height * channels, row by row, at bitDepth
    std::string text;                        // non-empty: a tEXt chunk before the image data
};

int pngChannels (int colourType);

// The picture's samples filled from a seed (any value allowed by the depth; for
// palettes, indices within the palette).
void fillPngSamples (PngPicture& picture, std::uint32_t seed);

// Empty when libpng refuses the picture.
Bytes encodePngWithLibpng (const PngPicture& picture);

// A complete 1-bit grey PNG of any size, all black, written row by row (cheap
// even for sizes beyond the decoder's limits).
Bytes encodeBlankPng (std::uint32_t width, std::uint32_t height);

// The colour a decoder must give for pixel (x, y): 8 bits per channel (16-bit
// samples keep their high byte, lower depths are scaled up), alpha from the
// alpha channel or tRNS, premultiplied as juce::PixelARGB is.
juce::PixelARGB expectedPngPixel (const PngPicture& picture, int x, int y);

struct PngChunk
{
    std::size_t offset = 0;   // of the length field
    std::uint32_t length = 0; // of the data
    std::string type;
};

std::vector<PngChunk> listPngChunks (const Bytes& png);

// The first chunk of the type; throws std::runtime_error when there is none.
PngChunk findPngChunk (const Bytes& png, const std::string& type);

// The PNG with the header's width and height replaced, checksum made good.
Bytes withPngSize (const Bytes& png, std::uint32_t width, std::uint32_t height);

// The PNG with the stored checksum of the first chunk of the type altered.
Bytes withBrokenPngCrc (const Bytes& png, const std::string& type);
} // namespace veltrix::test
