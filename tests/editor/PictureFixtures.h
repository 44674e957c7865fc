#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veltrix::test
{
// An RGB picture whose every pixel tells its own coordinates (for sides up to
// 4096): red = x & 255, green = y & 255, blue = (x >> 8) << 4 | (y >> 8).
// A crop's origin can then be read off its first pixel.
juce::Image makeCoordinateImage (int width, int height);

// The colour makeCoordinateImage gives the pixel at (x, y).
juce::Colour coordinateColour (int x, int y);

// An RGB picture of one colour.
juce::Image makeSolidImage (int width, int height, juce::Colour colour);

// Whether two colours differ by at most the tolerance in every channel.
bool nearlySameColour (juce::Colour a, juce::Colour b, int tolerance = 2);
} // namespace veltrix::test
