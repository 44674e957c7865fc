/*
 * Builds coordinate-coded and single-colour RGB test pictures and compares colours;
 * makeCoordinateImage paints each pixel with coordinateColour, so a test can check a crop against
 * coordinateColour of its corners.
 */
#include "editor/PictureFixtures.h"

#include <cstdlib>

namespace veltrix::test
{
juce::Colour coordinateColour (int x, int y)
{
    // Example: (300, 5) gives red 300 & 255 = 44, green 5, and blue (1 << 4) | 0 = 16.
    return juce::Colour ((juce::uint8) (x & 0xff),
                         (juce::uint8) (y & 0xff),
                         (juce::uint8) (((x >> 8) << 4) | (y >> 8)));
}

juce::Image makeCoordinateImage (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, coordinateColour (x, y));

    return image;
}

juce::Image makeSolidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

bool nearlySameColour (juce::Colour a, juce::Colour b, int tolerance)
{
    // Each channel is widened to int so the difference can go negative before abs.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}
} // namespace veltrix::test
