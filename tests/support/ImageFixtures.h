#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Builders of picture bytes for the image-utility tests and the fuzzer's
// seeds: real JPEG and PNG files encoded by JUCE, Exif/TIFF blocks with a
// chosen orientation, and the splicing of marker segments into a JPEG.
namespace veltrix::test
{
using Bytes = std::vector<std::uint8_t>;

// An image in which every pixel has its own colour (opaque, for ARGB), so any
// wrong coordinate mapping shows.
juce::Image makeAsymmetricImage (juce::Image::PixelFormat format, int width, int height);

// An image made of four differently coloured quadrants (top-left red, top-right
// green, bottom-left blue, bottom-right white), robust to JPEG's losses.
juce::Image makeQuadrantImage (int width, int height);

Bytes encodeJpeg (const juce::Image& image, float quality = 0.95f);
Bytes encodePng (const juce::Image& image);

struct TiffOptions
{
    bool littleEndian = true;
    int orientation = 1;                 // value written in the orientation entry
    int entriesBefore = 0;               // other directory entries before it
    bool includeOrientation = true;      // false: no orientation entry at all
    std::uint16_t orientationType = 3;   // SHORT; 4 = LONG (value field as a 32-bit number)
    std::uint32_t directoryOffset = 8;   // where the first directory starts
    bool padToDirectory = true;          // false: the directory follows the header whatever the offset says
    std::uint16_t magic = 42;
};

// A TIFF block ("II"/"MM", magic, directory offset, one directory).
Bytes makeTiffBlock (const TiffOptions& options);

// A marker segment: 0xFF, marker, big-endian length (payload + 2), payload.
Bytes makeSegment (std::uint8_t marker, const Bytes& payload);

// An APP1 segment "Exif\0\0" followed by the TIFF block.
Bytes makeExifSegment (const Bytes& tiff);

// The JPEG with the segments inserted after its start-of-image marker and its
// APP0 (JFIF) segment, when it has one, in the given order.
Bytes insertSegments (const Bytes& jpeg, const std::vector<Bytes>& segments);

// A real JPEG of the image carrying an Exif orientation in the given order.
Bytes makeJpegWithOrientation (const juce::Image& image, int orientation, bool littleEndian);

Bytes concat (std::initializer_list<Bytes> parts);

// Same size, pixel format and pixel bytes.
bool samePixels (const juce::Image& a, const juce::Image& b);
} // namespace veltrix::test
