#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

// PNG bytes to an image through libpng, with its error callback leaving the
// decoder by longjmp. Every colour type and bit depth, palettes, tRNS and
// interlacing are expanded to 8-bit samples: pictures with an alpha channel
// or a tRNS chunk give a premultiplied ARGB image, others an RGB image (the
// framework's own loader makes the same choice). Any error, a CRC mismatch in
// any chunk, bytes that end before the IEND chunk, or a declared size outside
// pictureSizeIsAcceptable gives a null image.
// Never throws; never reads outside [data, data + size).
juce::Image decodePngPicture (const std::uint8_t* data, std::size_t size) noexcept;
