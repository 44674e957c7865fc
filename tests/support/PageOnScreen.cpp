/*
 * Takes a screenshot of a screen rectangle with the import command and judges from its pixels
 * whether it shows a rendered page. The wait function repeats that check between runs of the
 * message loop until it passes or the time-out ends.
 */
#include "support/PageOnScreen.h"

#include <set>

namespace veltrix::test
{
namespace
{
// Whether a row of the picture is one dark colour nearly all across, as the
// page's navigation bar is.
bool isNavigationBarRow (const juce::Image& image, int y)
{
    // The row's middle pixel is the reference colour, and a row whose middle is brighter than 0.25
    // is rejected at once.
    const auto colour = image.getPixelAt (image.getWidth() / 2, y);
    if (colour.getPerceivedBrightness() > 0.25f)
        return false;

    int same = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt (x, y) == colour)
            ++same;

    // At least 98% of the row must match exactly: a 1000-pixel row needs 980 matching pixels.
    return same * 50 >= image.getWidth() * 49;
}
} // namespace

juce::Image captureScreenArea (juce::Rectangle<int> area, const juce::File& shot)
{
    // Deleting first means a failed capture cannot load an earlier screenshot from the same file.
    shot.deleteFile();
    if (area.isEmpty())
        return {};

    // The geometry is WxH+X+Y, so an 800x600 area at (10, 20) gives "800x600+10+20". A non-zero
    // exit gives an invalid image.
    const auto command = "import -window root -crop " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                       + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY())
                       + " '" + shot.getFullPathName() + "' 2>/dev/null";

    if (std::system (command.toRawUTF8()) != 0)
        return {};

    return juce::ImageFileFormat::loadFrom (shot);
}

bool screenAreaShowsAPage (juce::Rectangle<int> area, const juce::File& shot)
{
    if (area.getWidth() < 100 || area.getHeight() < 100)
        return false;

    const auto image = captureScreenArea (area, shot);
    if (! image.isValid() || image.getWidth() < 100 || image.getHeight() < 100)
        return false;

    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());

    // The navigation bar is 56 px high: rows near its top and its bottom.
    const auto middle = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    // Rows 2 and 50 both lie inside the 56-px bar.
    return colours.size() >= 16 && middle.getPerceivedBrightness() > 0.8f
        && isNavigationBarRow (image, 2) && isNavigationBarRow (image, 50);
}

bool waitUntilScreenAreaShowsAPage (std::function<juce::Rectangle<int>()> area, const juce::File& shot, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // area is called again on every pass, so a window that moves or resizes is followed.
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);

        if (screenAreaShowsAPage (area(), shot))
            return true;
    }

    return false;
}
} // namespace veltrix::test
