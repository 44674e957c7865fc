#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// Bounded allocation of the images that the picture decoders fill. A decoder
// checks the size a picture declares against these limits before it
// allocates anything for the pixels, so hostile bytes cannot make the process
// ask for gigabytes.

constexpr int maxPictureSide = 20000;
constexpr std::int64_t maxPicturePixels = 100'000'000;

// True when both sides are at least 1, at most maxPictureSide, and their
// product is at most maxPicturePixels.
bool pictureSizeIsAcceptable (std::int64_t width, std::int64_t height) noexcept;

// An image of the given format and size whose pixel memory is laid out as the
// decoders write it: 3 bytes per pixel for RGB (juce::PixelRGB order), 4 for
// ARGB (juce::PixelARGB order), rows getLinePointer apart. A null image when
// the size is refused or the memory cannot be had. Never throws.
juce::Image allocatePictureImage (juce::Image::PixelFormat format, int width, int height, bool clearPixels);

// True when `image` is of this format and size and no other image shares its
// pixels: it can be filled again in place of a new image.
bool canRefillPictureImage (const juce::Image& image, juce::Image::PixelFormat format, int width, int height);

// `recycled` itself when it is an image of this format and size whose pixels
// no other image shares (they are kept as they are, or cleared with
// clearPixels); otherwise what allocatePictureImage gives. A caller that
// decodes many pictures one after another hands back its last image, so the
// same pixel memory is filled again instead of fresh pages being asked of the
// system (and faulted in) for every picture.
juce::Image reusePictureImage (juce::Image recycled, juce::Image::PixelFormat format, int width, int height, bool clearPixels);
