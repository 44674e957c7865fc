#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// EXIF orientation of received pictures: reading the orientation
// tag (0x0112) from JPEG bytes or from a TIFF block, and turning a decoded
// image upright. Pure free functions: no state, no lock, never throw, any
// thread. Orientation values are 1..8 as in EXIF; 1 (upright) is also the
// answer for anything that cannot be read.

// Walks the JPEG marker segments of `data` up to the first APP1 "Exif\0\0"
// segment and returns the orientation of its TIFF block; 1 when the bytes are
// not a JPEG, have no Exif block before the start of scan, or any length or
// offset fails its bound check. Never reads outside [data, data + size).
int readExifOrientation (const void* data, std::size_t size) noexcept;

// Returns the orientation tag of the first image file directory of a TIFF
// block ("II" or "MM" byte order); 1 when missing, out of 1..8 or unreadable.
// Never reads outside [block, block + size).
int readTiffOrientation (const void* block, std::size_t size) noexcept;

// Returns the image turned upright for an EXIF orientation 2..8 (a new image
// of NativeImageType with the source's pixel format; W×H for 2..4, H×W for
// 5..8). For any other orientation or a null image returns the very same
// image. The source is never modified. A null image when the work is
// cancelled part way (platform/threading/WorkCancellation.h).
juce::Image applyExifOrientation (const juce::Image& image, int orientation);

// As above, writing the upright pixels into `recycled` when it is an image of
// the result's format and size whose pixels nothing else shares (hand it over
// with std::move); otherwise into a new image. Lets a caller turning picture
// after picture upright fill the same memory again.
juce::Image applyExifOrientation (const juce::Image& image, int orientation, juce::Image recycled);
