#include <gtest/gtest.h>

#include "editor/FullScreenImageWindow.h"
#include "editor/DisplayTest.h"
#include "editor/PictureFixtures.h"
#include "support/TestHome.h"

using namespace veltrix::test;

namespace
{
// Whether a window gets the keyboard focus depends on every window on the
// display, so this runs alone (see tests/CMakeLists.txt).
class FullScreenImageWindowFocusTest : public DisplayTest
{
};

TEST_F (FullScreenImageWindowFocusTest, ShowingAPictureTakesTheKeyboardFocusEachTime)
{
    FullScreenImageWindow window;
    const auto hasFocus = [&window] { return window.hasKeyboardFocus (true); };

    window.showImage (makeSolidImage (300, 200, juce::Colours::red));
    EXPECT_TRUE (runMessageLoopUntil (hasFocus, 5000)) << "the first showing did not take the focus";

    // Hidden by Escape: the focus goes with it; showing again takes it back.
    ASSERT_TRUE (window.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! hasFocus(); }, 5000));

    window.showImage (makeSolidImage (200, 300, juce::Colours::blue));
    EXPECT_TRUE (runMessageLoopUntil (hasFocus, 5000)) << "showing again did not take the focus";
}
} // namespace
