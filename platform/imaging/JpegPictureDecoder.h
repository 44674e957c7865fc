#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// JPEG bytes to an RGB image through libjpeg(-turbo), with an error manager
// that leaves the decoder by longjmp. Baseline and progressive, grayscale
// (as grey RGB), YCbCr/RGB, and CMYK/YCCK (converted to RGB; Adobe-written
// files, which store the channels inverted, are recognised by their Adobe
// marker). Any error, missing data (libjpeg's warnings "Premature end of
// JPEG file" and "premature end of data segment", after which it would fill
// the picture with grey), more than maxJpegScans scans, or a declared size
// outside pictureSizeIsAcceptable gives a null image. Other warnings (such
// as stray bytes between segments) are tolerated, as other decoders do.
// Never throws; never reads outside [data, data + size).
// The pixels go into `recycled` when reusePictureImage takes it (see
// platform/imaging/PictureAllocation.h).
juce::Image decodeJpegPicture (const std::uint8_t* data, std::size_t size, juce::Image recycled = {}) noexcept;

// As above, at the smallest of libjpeg's scales n/8 (n = 1 .. 8) whose longer
// side still is at least `longerSide` (the whole picture when none is, or when
// longerSide is 0 or less): the inverse DCT makes the smaller picture, so
// decoding for a downscaled copy costs a fraction of the whole decode.
// fullWidth and fullHeight get the picture's own size (0 on failure).
juce::Image decodeJpegPictureCovering (const std::uint8_t* data, std::size_t size, int longerSide,
                                       int& fullWidth, int& fullHeight, juce::Image recycled = {}) noexcept;

// As above, at exactly the size sizeFor gives from the picture's own size
// (a side of it beyond the picture's keeps the picture's own size): decoded
// at the smallest scale n/8 that covers it, each decoded row averaged into
// the result at once (see RowDownscaler), so the larger decode is never held;
// then turned upright by the EXIF orientation (as applyExifOrientation turns
// it; the rows written to their upright places as they complete). sizeFor is
// called once, with the size from the header.
juce::Image decodeJpegPictureDownscaled (const std::uint8_t* data, std::size_t size,
                                         const std::function<juce::Point<int> (int, int)>& sizeFor, int orientation,
                                         int& fullWidth, int& fullHeight) noexcept;

// Progressive files may have any number of scans, each one pass over the
// whole coefficient buffer; more than this is refused as a denial of service.
constexpr int maxJpegScans = 500;
