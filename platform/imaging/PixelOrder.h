#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veltrix
{
// The byte order of juce::PixelRGB on this platform, which the libraries are
// told to read and write rows in.
inline constexpr bool pixelRgbIsBgr = juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2;
inline constexpr bool pixelRgbIsRgb = juce::PixelRGB::indexR == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexB == 2;
static_assert (pixelRgbIsBgr || pixelRgbIsRgb, "juce::PixelRGB has an unexpected byte order");
} // namespace veltrix
