#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

// The first frame of GIF bytes ("GIF87a" or "GIF89a") to an image, with the
// frame's own size, as the framework's GIF loader gives it: ARGB
// (premultiplied, the transparent colour fully transparent) when a graphic
// control extension before the frame names a transparent colour index, RGB
// otherwise. The local colour table is used when the frame has one, else the
// global one; indices beyond the table are opaque black; interlaced frames are
// put back in row order. The blocks and the LZW data are read by giflib.
//
// Null image when: the header or the logical screen size is wrong; a block
// other than an extension, an image or the trailer appears before the first
// frame; the frame has no colour table, a size outside
// pictureSizeIsAcceptable (checked before any pixel memory is allocated), or
// an LZW minimum code size outside 1..8; giflib finds the LZW data defective
// (an end code before the last pixel, a table reference it cannot resolve);
// or the frame's data ends (end of bytes, or a block terminator before the
// last pixel) before its closing block terminator. What follows the first
// frame is not read.
// Never throws; never reads outside [data, data + size).
juce::Image decodeGifPicture (const std::uint8_t* data, std::size_t size) noexcept;
