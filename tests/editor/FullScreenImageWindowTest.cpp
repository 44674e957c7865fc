/*
 * Checks the full-screen picture window against a real X display: where it is placed and with
 * which style, how it splits into a picture area and a 40-pixel strip, which keys, clicks, wheel
 * notches and drags hide, zoom or pan it, and what it draws. Each test gets a new hidden window
 * from the fixture. Most tests first call show, which waits for the window manager, and then send
 * input through the window's peer with PeerMouse, so events reach components the way real ones do.
 * The parameterised suites reuse the fixture with a table of cases each.
 */
#include <gtest/gtest.h>

#include "editor/FullScreenImageWindow.h"
#include "editor/DisplayTest.h"
#include "editor/PictureFixtures.h"
#include "editor/SyntheticMouse.h"
#include "editor/WindowPlacement.h"
#include "support/TestHome.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace veltrix::test;

namespace
{
using Rect = juce::Rectangle<int>;
using Point = juce::Point<int>;

// Opaque black, the colour expected wherever the window has no picture, including the whole strip.
const juce::Colour black (0xff000000);

// Returns the display flagged as main, or null when there is none; the pointer points into the
// desktop's display list and SetUp uses it at once.
const juce::Displays::Display* mainDisplay()
{
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.isMain)
            return &display;

    return nullptr;
}

// Records the main display's total area as the bounds every shown window is expected to have, and
// creates a new, still hidden window for each test.
class FullScreenImageWindowTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        // The base class may skip or fail the test, and an ASSERT inside SetUp only leaves SetUp,
        // so this return stops the rest of the setup from running after a skip or failure.
        DisplayTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        const auto* display = mainDisplay();
        ASSERT_NE (display, nullptr) << "DISPLAY is set, but the desktop reports no main display";
        // totalArea includes the parts of the display that the desktop keeps for panels, so the
        // window is expected to cover the whole screen, not only the user area.
        screen = display->totalArea;
        ASSERT_FALSE (screen.isEmpty());

        // Created after the checks, so a skipped test never builds a window.
        window = std::make_unique<FullScreenImageWindow>();
    }

    void TearDown() override
    {
        // Destroys the window, and with it its peer, before the fixture object itself goes away.
        window.reset();
    }

    // Shows the picture and waits until the window manager has mapped and
    // placed the window and the framework knows where it lies.
    void show (const juce::Image& picture)
    {
        window->showImage (picture);
        // A failed ASSERT here ends only this helper; the calling test carries on.
        ASSERT_TRUE (placement.isAvailable()) << "cannot open the X display";
        // Runs the message loop for up to 30 seconds; on a timeout the message gives both the X
        // server's and the framework's bounds, which differ while placement is still pending.
        EXPECT_TRUE (runMessageLoopUntil ([this] { return placement.isPlaced (*window); }, 30000))
            << "the window manager did not map and place the window; the X server has it at "
            << placement.screenBounds (*window).toString().toStdString()
            << ", the framework at " << window->getScreenBounds().toString().toStdString();
    }

    ZoomedImageComponent& zoomed() { return window->getZoomedImage(); }

    // A point in the middle of the picture area, and one in the bottom strip.
    Point overPicture() const { return { window->getWidth() / 2, (window->getHeight() - 40) / 2 }; }
    // Half way down the 40-pixel strip, for example y 1060 in a 1080-pixel window; overPicture
    // takes the middle of the height above the strip, y 520 for that window.
    Point overStrip() const   { return { window->getWidth() / 2, window->getHeight() - 20 }; }

    juce::Image snapshot() const
    {
        // Renders the window with its children at scale 1, so snapshot pixels map one to one onto
        // window coordinates.
        return window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    }

    Rect screen;
    WindowPlacement placement;
    std::unique_ptr<FullScreenImageWindow> window;
};

//==============================================================================
TEST_F (FullScreenImageWindowTest, StartsHiddenAndOffTheDesktop)
{
    // Building the window neither adds it to the desktop nor shows it, yet it already wants the
    // keyboard focus so that Escape can reach it once shown.
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (window->getParentComponent(), nullptr);
    EXPECT_TRUE (window->getWantsKeyboardFocus());
}

TEST_F (FullScreenImageWindowTest, ShowsThePictureFullScreenOnTheMainDisplay)
{
    const auto picture = makeCoordinateImage (400, 300);
    show (picture);

    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    // The window and its peer must both cover exactly the main display's total area.
    EXPECT_EQ (window->getBounds(), screen);

    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getBounds(), screen);
    // The framework adds the transparency flag by itself to a window that is
    // not opaque; nothing else: no title bar, border, taskbar entry or shadow.
    EXPECT_EQ (peer->getStyleFlags() & ~juce::ComponentPeer::windowIsSemiTransparent, 0);
    // The display chosen from the window's own screen bounds must be the main one, so the window
    // did not end up on another monitor.
    EXPECT_TRUE (juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->isMain);

    // JUCE image equality compares the shared pixel data, so this checks that the window shows the
    // very picture it was given.
    EXPECT_TRUE (zoomed().getImage() == picture);
    // The picture component fills the window less its bottom 40 pixels, in window coordinates.
    EXPECT_EQ (zoomed().getBounds(), screen.withZeroOrigin().withTrimmedBottom (40));
    EXPECT_EQ (window->getCaption().getBounds(), Rect (0, screen.getHeight() - 40, screen.getWidth(), 40));

}

// One window size with the bounds expected for the picture and for the strip at that size.
struct LayoutCase
{
    int width, height;
    Rect picture, strip;
};

// Names each case in test output by its size, for example 800x41.
std::ostream& operator<< (std::ostream& os, const LayoutCase& c) { return os << c.width << "x" << c.height; }

class WindowLayout : public FullScreenImageWindowTest,
                     public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (WindowLayout, KeepsA40PixelStripBelowThePicture)
{
    const auto& c = GetParam();
    // Only resized, never shown: the layout follows the size alone, with no window manager
    // involved.
    window->setSize (c.width, c.height);

    EXPECT_EQ (zoomed().getBounds(), c.picture);
    EXPECT_EQ (window->getCaption().getBounds(), c.strip);
}

// The strip keeps 40 pixels and the picture gets what is left, down to nothing: at 800 by 41 the
// picture is 1 pixel high and the strip starts at y 1; at a height of 30 the strip shrinks to
// those 30 pixels and the picture is empty.
INSTANTIATE_TEST_SUITE_P (Sizes, WindowLayout, ::testing::Values (
    LayoutCase { 1920, 1080, { 0, 0, 1920, 1040 }, { 0, 1040, 1920, 40 } },
    LayoutCase { 800, 41,    { 0, 0, 800, 1 },     { 0, 1, 800, 40 } },
    LayoutCase { 800, 40,    { 0, 0, 800, 0 },     { 0, 0, 800, 40 } },
    LayoutCase { 800, 30,    { 0, 0, 800, 0 },     { 0, 0, 800, 30 } }));

TEST_F (FullScreenImageWindowTest, TheStripIsTransparentWhiteCentredAndEmpty)
{
    // Checked without showing the window: empty text, centred, white text on a fully transparent
    // background, so the black behind it shows through.
    auto& caption = window->getCaption();
    EXPECT_TRUE (caption.getText().isEmpty());
    EXPECT_EQ (caption.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (caption.findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (caption.findColour (juce::Label::backgroundColourId), juce::Colour (0x00000000));
}

//==============================================================================
struct KeyCase
{
    // A key with its readable name for test output, and whether the window is expected to use it.
    std::string name;
    juce::KeyPress key;
    bool used;
};

std::ostream& operator<< (std::ostream& os, const KeyCase& c) { return os << c.name; }

class WindowKeys : public FullScreenImageWindowTest,
                   public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P (WindowKeys, OnlyAPlainEscapeHidesTheWindow)
{
    const auto& c = GetParam();
    show (makeCoordinateImage (300, 200));

    // keyPressed reports whether the key was used, and only a used key may hide the window.
    EXPECT_EQ (window->keyPressed (c.key), c.used);
    EXPECT_EQ (window->isVisible(), ! c.used);
    EXPECT_TRUE (window->isOnDesktop()) << "hidden, not taken off the desktop";
}

// Escape counts only without modifiers; Shift, Ctrl or Alt with it, and any other key, leave the
// window shown.
INSTANTIATE_TEST_SUITE_P (Keys, WindowKeys, ::testing::Values (
    KeyCase { "Escape",        juce::KeyPress (juce::KeyPress::escapeKey), true },
    KeyCase { "Shift+Escape",  juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
    KeyCase { "Ctrl+Escape",   juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
    KeyCase { "Alt+Escape",    juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
    KeyCase { "Return",        juce::KeyPress (juce::KeyPress::returnKey), false },
    KeyCase { "Space",         juce::KeyPress (juce::KeyPress::spaceKey), false },
    KeyCase { "letter q",      juce::KeyPress ('q'), false }));

TEST_F (FullScreenImageWindowTest, EscapeArrivingThroughTheWindowHidesIt)
{
    // Here the key goes to the peer instead of straight to keyPressed, the route a real key press
    // takes.
    show (makeCoordinateImage (300, 200));
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);

    // The framework hands the key to the focused component, or to the window
    // when nothing of this process has the focus.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (window->isVisible());
}

//==============================================================================
struct ClickCase
{
    // Where a double-click lands, and whether it is expected to hide the window.
    std::string name;
    bool onPicture;
    bool hides;
};

std::ostream& operator<< (std::ostream& os, const ClickCase& c) { return os << c.name; }

class WindowDoubleClick : public FullScreenImageWindowTest,
                          public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P (WindowDoubleClick, HidesTheWindowOnlyOnThePicture)
{
    const auto& c = GetParam();
    show (makeCoordinateImage (300, 200));

    // Drives the mouse through the window's peer, so hit testing picks the component under each
    // point.
    PeerMouse mouse (*window);
    mouse.doubleClick (c.onPicture ? overPicture() : overStrip());

    EXPECT_EQ (window->isVisible(), ! c.hides);
    EXPECT_TRUE (window->isOnDesktop());
}

// A double-click over the picture hides the window, which stays on the desktop; over the strip it
// leaves the window shown.
INSTANTIATE_TEST_SUITE_P (Where, WindowDoubleClick, ::testing::Values (
    ClickCase { "on the picture", true, true },
    ClickCase { "on the strip", false, false }));

TEST_F (FullScreenImageWindowTest, SingleClicksDoNotHideTheWindow)
{
    show (makeCoordinateImage (300, 200));

    PeerMouse mouse (*window);
    // Presses and releases at the same point three times; none of these single clicks may hide the
    // window.
    for (int i = 0; i < 3; ++i)
    {
        mouse.press (overPicture());
        mouse.release (overPicture());
    }

    EXPECT_TRUE (window->isVisible());
}

//==============================================================================
// The picture hears its own events and, as a listener of everything inside the
// window, again: a wheel notch over it zooms two steps, over the strip one.
struct RoutedWheelCase
{
    // The signed wheel deltas, sent in order at one place, and the zoom expected after all of
    // them.
    std::string name;
    bool onPicture;
    std::vector<float> deltas;
    float zoom;
};

std::ostream& operator<< (std::ostream& os, const RoutedWheelCase& c) { return os << c.name; }

class WindowWheel : public FullScreenImageWindowTest,
                    public ::testing::WithParamInterface<RoutedWheelCase>
{
};

TEST_P (WindowWheel, ZoomsByWhereTheMouseIs)
{
    const auto& c = GetParam();
    show (makeCoordinateImage (1000, 800));

    PeerMouse mouse (*window);
    for (auto delta : c.deltas)
        mouse.wheel (c.onPicture ? overPicture() : overStrip(), delta);

    EXPECT_FLOAT_EQ (zoomed().getZoom(), c.zoom);
}

// The expected values fit 0.125 per unit of delta each time the picture hears it, with the zoom
// held between 0 and 0.8: delta 1 over the picture is heard twice and gives 0.25; 3 and 3 would
// reach 1.5 and stop at 0.8; 2 then -1 gives 0.5 then 0.25; over the strip 1 then -4 gives 0.125,
// would then reach -0.375, and stops at 0.
INSTANTIATE_TEST_SUITE_P (Where, WindowWheel, ::testing::Values (
    RoutedWheelCase { "one notch over the picture",       true,  { 1.0f },          0.25f },
    RoutedWheelCase { "one notch over the strip",         false, { 1.0f },          0.125f },
    RoutedWheelCase { "two notches over the picture",     true,  { 1.0f, 1.0f },    0.5f },
    RoutedWheelCase { "many notches over the picture",    true,  { 3.0f, 3.0f },    0.8f },
    RoutedWheelCase { "in and out over the picture",      true,  { 2.0f, -1.0f },   0.25f },
    RoutedWheelCase { "out past nothing over the strip",  false, { 1.0f, -4.0f },   0.0f }));

struct RoutedDragCase
{
    std::string name;
    bool onPicture;
};

std::ostream& operator<< (std::ostream& os, const RoutedDragCase& c) { return os << c.name; }

class WindowDrag : public FullScreenImageWindowTest,
                   public ::testing::WithParamInterface<RoutedDragCase>
{
};

TEST_P (WindowDrag, PansOnePicturePixelPerMousePixel)
{
    const auto& c = GetParam();
    show (makeCoordinateImage (1000, 800));
    // A delta of 4 sent straight to the picture component is heard once, reaching the same zoom of
    // 0.5 that a delta of 2 heard twice gives; the assert pins the crop the drag starts from.
    zoomed().mouseWheelMove (mouseEventAt (zoomed(), {}), verticalWheel (4.0f));
    ASSERT_EQ (zoomed().getCropArea(), Rect (225, 180, 500, 400));

    PeerMouse mouse (*window);
    const auto start = c.onPicture ? overPicture() : overStrip();
    // The mouse moves 100 pixels right, then 30 up; the crop is expected to move the opposite way,
    // from (225, 180) to (125, 210), whether the press starts over the picture or over the strip.
    mouse.press (start);
    mouse.dragTo (start + Point (100, 0));
    mouse.dragTo (start + Point (100, -30));
    mouse.release (start + Point (100, -30));

    // Heard twice on the picture, the second time without movement.
    EXPECT_EQ (zoomed().getCropArea(), Rect (125, 210, 500, 400));
    // Once released, the picture is back to waiting for an anchor, and the drag has not hidden the
    // window.
    EXPECT_TRUE (zoomed().isWaitingForAnchor());
    EXPECT_TRUE (window->isVisible());
}

INSTANTIATE_TEST_SUITE_P (Where, WindowDrag, ::testing::Values (
    RoutedDragCase { "on the picture", true },
    RoutedDragCase { "on the strip", false }));

//==============================================================================
TEST_F (FullScreenImageWindowTest, AnotherPictureIsShownWholeAndKeepsTheZoom)
{
    // Zooms the first picture to 0.5 with a delta of 2 heard twice, so the test starts from a
    // known zoom and crop.
    show (makeCoordinateImage (1000, 800));
    PeerMouse mouse (*window);
    mouse.wheel (overPicture(), 2.0f);
    ASSERT_FLOAT_EQ (zoomed().getZoom(), 0.5f);
    ASSERT_EQ (zoomed().getCropArea(), Rect (225, 180, 500, 400));

    // Shown the way the page's request does it: hide, then show the next one.
    const auto second = makeCoordinateImage (600, 400);
    // Hiding first mirrors the page's request; show then hands the window a 600 by 400 picture.
    window->setVisible (false);
    show (second);

    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (zoomed().getImage() == second);
    // The zoom of 0.5 survives the change of picture, and the crop still reports the old rectangle
    // until the next zoom step.
    EXPECT_FLOAT_EQ (zoomed().getZoom(), 0.5f);
    EXPECT_EQ (zoomed().getCropArea(), Rect (225, 180, 500, 400));

    // One step over the strip crops the new picture from the kept zoom.
    PeerMouse secondMouse (*window);
    // Heard once over the strip, 0.5 becomes 0.625; the crop of the 600 by 400 picture is then 225
    // by 150 at (168, 112), and getImage returns that crop rather than the whole picture.
    secondMouse.wheel (overStrip(), 1.0f);
    EXPECT_FLOAT_EQ (zoomed().getZoom(), 0.625f);
    EXPECT_EQ (zoomed().getCropArea(), Rect (168, 112, 225, 150));
    EXPECT_EQ (zoomed().getImage().getBounds(), Rect (0, 0, 225, 150));
}

TEST_F (FullScreenImageWindowTest, HiddenWindowIsReusedForTheNextPicture)
{
    // Hiding by Escape keeps the same peer, and showing again reuses it at full-screen bounds
    // instead of creating another native window.
    show (makeCoordinateImage (300, 200));
    auto* firstPeer = window->getPeer();
    ASSERT_TRUE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (window->getPeer(), firstPeer);

    const auto next = makeCoordinateImage (200, 300);
    show (next);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getPeer(), firstPeer);
    EXPECT_EQ (window->getBounds(), screen);
    EXPECT_TRUE (zoomed().getImage() == next);
}

TEST_F (FullScreenImageWindowTest, DestroyingTheWindowTakesItOffTheDesktop)
{
    // Counted before showing, so the checks hold whatever other peers and desktop components
    // already exist.
    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    const auto componentsBefore = juce::Desktop::getInstance().getNumComponents();

    show (makeCoordinateImage (300, 200));
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);

    // Destroying the window must remove exactly the one peer and the one desktop entry that show
    // added.
    window.reset();
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), componentsBefore);
}

//==============================================================================
// What the window draws: black everywhere, the picture scaled to fit the area
// above the strip and centred in it, proportions kept.
struct DrawCase
{
    // A picture size and the rectangle it is expected to occupy once drawn.
    std::string name;
    int width, height;     // picture: left half red, right half blue
    Rect drawn;            // where it lands on a 1920 by 1080 window
};

std::ostream& operator<< (std::ostream& os, const DrawCase& c) { return os << c.name; }

class WindowDrawing : public FullScreenImageWindowTest,
                      public ::testing::WithParamInterface<DrawCase>
{
};

// The split is at width / 2 and the right half gets the rest, so an odd width such as 5 has 2 red
// and 3 blue columns.
juce::Image halvesImage (int width, int height)
{
    auto image = makeSolidImage (width, height, juce::Colours::red);
    image.clear ({ width / 2, 0, width - width / 2, height }, juce::Colours::blue);
    return image;
}

TEST_P (WindowDrawing, FitsAndCentresThePictureOnBlack)
{
    const auto& c = GetParam();
    show (halvesImage (c.width, c.height));
    // Set to 1920 by 1080 whatever the real screen is, so the expected rectangles hold on any
    // display; the picture area is then 1920 by 1040.
    window->setBounds (screen.withSize (1920, 1080));

    const auto image = snapshot();
    const auto& d = c.drawn;
    // Samples 4 pixels inside or outside each edge, away from the blended pixels a scaled edge can
    // have.
    const int inset = 4;

    const auto expectColour = [&] (int x, int y, juce::Colour expected, const char* where)
    {
        EXPECT_TRUE (nearlySameColour (image.getPixelAt (x, y), expected))
            << where << " (" << x << ", " << y << "): " << image.getPixelAt (x, y).toDisplayString (true)
            << ", expected " << expected.toDisplayString (true);
    };

    expectColour (d.getX() + inset, d.getY() + inset, juce::Colours::red, "top left of the picture");
    expectColour (d.getX() + inset, d.getBottom() - inset, juce::Colours::red, "bottom left of the picture");
    expectColour (d.getRight() - inset, d.getY() + inset, juce::Colours::blue, "top right of the picture");
    expectColour (d.getRight() - inset, d.getBottom() - inset, juce::Colours::blue, "bottom right of the picture");
    expectColour (d.getCentreX() - inset, d.getCentreY(), juce::Colours::red, "left of the centre");
    expectColour (d.getCentreX() + inset, d.getCentreY(), juce::Colours::blue, "right of the centre");

    // Outside samples only where there is room: a picture that touches a window edge has no black
    // beyond it on that side.
    if (d.getX() >= inset)
        expectColour (d.getX() - inset, d.getCentreY(), black, "left of the picture");
    if (d.getRight() + inset < 1920)
        expectColour (d.getRight() + inset, d.getCentreY(), black, "right of the picture");
    if (d.getY() >= inset)
        expectColour (d.getCentreX(), d.getY() - inset, black, "above the picture");
    if (d.getBottom() + inset < 1080)
        expectColour (d.getCentreX(), d.getBottom() + inset, black, "below the picture");

    // Two points in the strip, y 1040 to 1080, which must stay black.
    expectColour (10, 1075, black, "the strip");
    expectColour (1910, 1045, black, "the strip");
}

// Each picture keeps its proportions, fits the tighter side and is centred: 400 by 200 scales by
// 4.8 to 1920 by 960 at y (1040 - 960) / 2 = 40; 100 by 400 by 2.6 to 260 by 1040 at x 830; 3840
// by 1040 by 0.5 to 1920 by 520 at y 260; the 2080 square by 0.5 to 1040 at x 440.
INSTANTIATE_TEST_SUITE_P (Pictures, WindowDrawing, ::testing::Values (
    DrawCase { "wide, scaled up",          400, 200,   { 0, 40, 1920, 960 } },
    DrawCase { "tall, scaled up",          100, 400,   { 830, 0, 260, 1040 } },
    DrawCase { "exactly the area",         1920, 1040, { 0, 0, 1920, 1040 } },
    DrawCase { "large, scaled down",       3840, 1040, { 0, 260, 1920, 520 } },
    DrawCase { "square, scaled down",      2080, 2080, { 440, 0, 1040, 1040 } }));

TEST_F (FullScreenImageWindowTest, ZoomingMagnifiesTheCentreOfThePicture)
{
    // Red, with a green square around the picture's centre.
    auto picture = makeSolidImage (1000, 800, juce::Colours::red);
    picture.clear ({ 450, 350, 100, 100 }, juce::Colours::green);
    show (picture);
    // The same fixed 1920 by 1080 size as the drawing cases, so the pixel positions below hold on
    // any screen.
    window->setBounds (screen.withSize (1920, 1080));

    // Whole: scaled by 1.3 to 1300 by 1040 at x 310; the square spans x 895 to
    // 1025 and y 455 to 585.
    auto image = snapshot();
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (960, 520), juce::Colours::green));
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (1200, 700), juce::Colours::red));
    // x 300 lies left of the whole picture, which starts at x 310, so it must be black.
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (300, 520), black));

    // Fully zoomed the crop (360, 288, 199, 159) fills the height: the square
    // now covers x 898 to 1552 and y 406 down to the strip.
    PeerMouse mouse (*window);
    // A delta of 5 over the picture asks for far more zoom than the 0.8 maximum, which the assert
    // confirms.
    mouse.wheel ({ 960, 520 }, 5.0f);
    ASSERT_FLOAT_EQ (zoomed().getZoom(), 0.8f);

    image = snapshot();
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (1200, 700), juce::Colours::green));
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (400, 100), juce::Colours::red));
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (1500, 1000), juce::Colours::green));
    // The zoomed crop, scaled to the 1040-pixel height, is about 1302 pixels wide and starts near
    // x 309, so x 300 is still black.
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (300, 520), black));
    EXPECT_TRUE (nearlySameColour (image.getPixelAt (960, 1060), black)) << "the strip stays black";
}

TEST_F (FullScreenImageWindowTest, ANullPictureGivesABlackWindowThatEscapeCloses)
{
    // A null image is accepted, and the window still covers the whole screen.
    show (juce::Image());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getBounds(), screen);

    const auto image = snapshot();
    // Exact equality rather than nearlySameColour: with nothing to draw, every sampled pixel must
    // be pure black.
    for (auto p : { Point (0, 0), Point (960, 520), Point (1919, 1079) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y), black) << p.toString();

    PeerMouse mouse (*window);
    mouse.wheel (overPicture(), 1.0f);
    mouse.press (overPicture());
    mouse.dragTo (overPicture() + Point (20, 20));
    mouse.release (overPicture() + Point (20, 20));
    // Wheel and drag over the empty window leave the picture null instead of producing an image.
    EXPECT_FALSE (zoomed().getImage().isValid());

    // Escape still hides a window that shows nothing.
    EXPECT_TRUE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isVisible());
}
} // namespace
