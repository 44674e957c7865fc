#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veltrix::test
{
// A screenshot of the screen area, kept in the given file; an invalid image when
// none could be taken.
juce::Image captureScreenArea (juce::Rectangle<int> area, const juce::File& shot);

// Whether the screen area shows this product's rendered page rather than an
// empty view or the web engine's error page: the page's own navigation bar (a
// dark band across its top) over a light middle, and many colours (text and
// icons are drawn smoothed, so a page has dozens where an empty or blank view
// has one or two). The screenshot is kept in the given file for a failure
// message.
bool screenAreaShowsAPage (juce::Rectangle<int> area, const juce::File& shot);

// Runs the message loop until the area shows a page, for up to the time-out.
bool waitUntilScreenAreaShowsAPage (std::function<juce::Rectangle<int>()> area, const juce::File& shot,
                                    int timeoutMs = 60000);
} // namespace veltrix::test
