#pragma once

#include <juce_graphics/juce_graphics.h>

// An image to JPEG bytes through libjpeg(-turbo), with the settings of the
// framework's own JPEG writer (JFIF header at 72 dpi, the library's default
// 2x2 chroma subsampling, floating-point DCT, optimised Huffman tables, the
// quality 0..1 scaled to 0..100), so the files are alike; only faster, as the
// library's SIMD code does the work. RGB images are read in place; other
// formats pixel by pixel as the framework reads them (colour without alpha).
// Replaces what `out` holds. False, with `out` empty, when the image is null,
// the library fails or the work is cancelled part way
// (platform/threading/WorkCancellation.h).
bool encodeJpegPicture (const juce::Image& image, float quality, juce::MemoryOutputStream& out);
