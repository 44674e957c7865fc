#pragma once

#include "support/ImageFixtures.h"

#include <array>

// GIF files made by a small LZW encoder of the tests' own, with control over
// what GIF decoders must cope with: local and global colour tables,
// transparency, interlacing, code sizes, sub-block sizes, a full code table
// with or without a clear code, extensions before the frame.
namespace veltrix::test
{
using GifColour = std::array<std::uint8_t, 3>;

struct GifPicture
{
    int width = 1, height = 1;              // of the frame
    int screenWidth = 0, screenHeight = 0;  // 0: the frame's
    std::vector<std::uint8_t> indices;      // width * height, rows top to bottom
    std::vector<GifColour> globalTable;     // empty: none; else 2, 4, ..., 256 entries
    std::vector<GifColour> localTable;
    int transparentIndex = -1;              // >= 0: a graphic control extension naming it
    bool interlaced = false;
    int minimumCodeSize = 0;                // 0: from the colour table size (at least 2)
    int subBlockSize = 255;
    bool clearWhenFull = true;              // false: keep coding with a full table
    std::vector<Bytes> blocksBeforeFrame;   // written after the tables, before the frame
};

struct GifFile
{
    Bytes bytes;
    // Offset of the zero-length sub-block that closes the frame's data; only
    // the trailer follows it.
    std::size_t frameEndByte = 0;
};

GifFile encodeGif (const GifPicture& picture);

// An extension block: 0x21, label, the sub-blocks, the terminator.
Bytes makeGifExtension (std::uint8_t label, const std::vector<Bytes>& subBlocks);

// The colour a decoder must give for pixel (x, y): the table entry of its
// index (opaque black beyond the table), transparent black for the
// transparent index.
juce::PixelARGB expectedGifPixel (const GifPicture& picture, int x, int y);

// A table of `count` distinct colours.
std::vector<GifColour> makeGifTable (int count);
} // namespace veltrix::test
