/*
 * Tests ZoomedImageComponent by calling its mouse handlers directly on a 1920 by 1040 component
 * that shows a 1000 by 800 coordinate picture. Parameterised tables cover wheel zoom and the crop
 * it cuts, drag panning clamped to the picture, and when the first drag after a press, release or
 * exit moves the view; single tests cover dragging unzoomed, the component's own copy of the
 * picture, a new picture and an empty one. expectShowsRegion reads a crop's origin and far corner
 * back from the coordinate colours.
 */
#include <gtest/gtest.h>

#include "editor/ZoomedImageComponent.h"
#include "editor/DisplayTest.h"
#include "editor/PictureFixtures.h"
#include "editor/SyntheticMouse.h"

#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace veltrix::test;

namespace
{
using Rect = juce::Rectangle<int>;
using Point = juce::Point<int>;

constexpr int pictureWidth = 1000;
constexpr int pictureHeight = 800;

class ZoomedImageComponentTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();

        // Without a display DisplayTest skips the test, so nothing else is set up.
        if (IsSkipped() || HasFatalFailure())
            return;

        picture = makeCoordinateImage (pictureWidth, pictureHeight);
        // At this size the wheel's point (960, 520) is the component's exact centre.
        zoomed.setSize (1920, 1040);
        zoomed.setOriginalImage (picture);
    }

    void wheel (float deltaY)
    {
        zoomed.mouseWheelMove (mouseEventAt (zoomed, { 960, 520 }), verticalWheel (deltaY));
    }

    void press (Point p)   { zoomed.mouseDown (mouseEventAt (zoomed, p, juce::ModifierKeys::leftButtonModifier)); }
    void drag (Point p)    { zoomed.mouseDrag (mouseEventAt (zoomed, p, juce::ModifierKeys::leftButtonModifier)); }
    // Release and exit carry no button, as a real mouse would.
    void release (Point p) { zoomed.mouseUp (mouseEventAt (zoomed, p)); }
    void leave (Point p)   { zoomed.mouseExit (mouseEventAt (zoomed, p)); }

    // The shown image is the crop of the picture: its size, and its first and
    // last pixels come from the crop's corners.
    void expectShowsRegion (Rect region) const
    {
        const auto& shown = zoomed.getImage();
        ASSERT_TRUE (shown.isValid());
        EXPECT_EQ (shown.getBounds(), region.withZeroOrigin());
        EXPECT_EQ (shown.getPixelAt (0, 0), coordinateColour (region.getX(), region.getY()));
        EXPECT_EQ (shown.getPixelAt (region.getWidth() - 1, region.getHeight() - 1),
                   coordinateColour (region.getRight() - 1, region.getBottom() - 1));
    }

    juce::Image picture;
    ZoomedImageComponent zoomed;
};

//==============================================================================
struct WheelCase
{
    std::string name;
    std::vector<float> deltas;
    float zoom;
    Rect cropArea;   // kept when the zoom returns to 0
    Rect shown;      // region of the picture on show
};

std::ostream& operator<< (std::ostream& os, const WheelCase& c) { return os << c.name; }

const Rect whole { 0, 0, pictureWidth, pictureHeight };
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// In the table each wheel unit adds 0.125 to the zoom, and the crop keeps 1 - zoom of each side,
// truncated: at 0.125 it is 875 by 700. Its origin is 0.45 of the width and height cut away,
// truncated: 125 and 100 cut give 56 and 45; at 0.5, 500 and 400 cut give 225 and 180.
const std::vector<WheelCase> wheelCases {
    { "one notch",               { 1.0f },          0.125f, { 56, 45, 875, 700 },   { 56, 45, 875, 700 } },
    { "half a notch",            { 0.5f },          0.0625f, { 28, 22, 937, 750 },  { 28, 22, 937, 750 } },
    { "two notches",             { 2.0f },          0.25f,  { 112, 90, 750, 600 },  { 112, 90, 750, 600 } },
    { "four notches",            { 4.0f },          0.5f,   { 225, 180, 500, 400 }, { 225, 180, 500, 400 } },
    { "three and three",         { 3.0f, 3.0f },    0.75f,  { 337, 270, 250, 200 }, { 337, 270, 250, 200 } },
    // The largest zoom is the float nearest 0.8, a hair above it: 199 by 159.
    { "far past the top",        { 10.0f },         0.8f,   { 360, 288, 199, 159 }, { 360, 288, 199, 159 } },
    { "at the top and further",  { 7.0f, 1.0f },    0.8f,   { 360, 288, 199, 159 }, { 360, 288, 199, 159 } },
    { "one notch back from top", { 10.0f, -1.0f },  0.675f, { 303, 243, 324, 259 }, { 303, 243, 324, 259 } },
    { "out from nothing",        { -1.0f },         0.0f,   {},                     whole },
    { "in, then far out",        { 4.0f, -10.0f },  0.0f,   { 225, 180, 500, 400 }, whole },
    { "in, then part way out",   { 4.0f, -2.0f },   0.25f,  { 112, 90, 750, 600 },  { 112, 90, 750, 600 } },
    { "below zero does not add up", { -5.0f, 1.0f }, 0.125f, { 56, 45, 875, 700 },  { 56, 45, 875, 700 } },
    { "not a number is ignored", { 4.0f, notANumber }, 0.5f, { 225, 180, 500, 400 }, { 225, 180, 500, 400 } },
};

class WheelZoom : public ZoomedImageComponentTest,
                  public ::testing::WithParamInterface<WheelCase>
{
};

// The zoom stops at 0 going out without storing the excess, so -5 then +1 gives 0.125; a NaN step
// leaves the zoom as it was; back at 0 the crop keeps its last value while the whole picture
// shows.
TEST_P (WheelZoom, StaysWithinItsRangeAndCropsAroundTheCentre)
{
    const auto& c = GetParam();

    for (auto delta : c.deltas)
        wheel (delta);

    EXPECT_FLOAT_EQ (zoomed.getZoom(), c.zoom);
    EXPECT_GE (zoomed.getZoom(), 0.0f);
    EXPECT_LE (zoomed.getZoom(), ZoomedImageComponent::maxZoom);
    EXPECT_EQ (zoomed.getCropArea(), c.cropArea);
    expectShowsRegion (c.shown);

    // At zoom 0 the shown image is the original itself: juce::Image's == compares the shared pixel
    // data, not the pixels.
    if (c.shown == whole)
        EXPECT_TRUE (zoomed.getImage() == zoomed.getOriginalImage());
}

INSTANTIATE_TEST_SUITE_P (Cases, WheelZoom, ::testing::ValuesIn (wheelCases));

//==============================================================================
struct DragCase
{
    std::string name;
    Point down;
    std::vector<Point> path;
    Rect cropArea;
};

std::ostream& operator<< (std::ostream& os, const DragCase& c) { return os << c.name; }

// At zoom 0.5 the crop of the 1000 by 800 picture is (225, 180, 500, 400): it
// can move 225 to the left, 275 to the right, 180 up and 220 down.
const std::vector<DragCase> dragCases {
    { "right, stopped at the left edge", { 500, 500 }, { { 800, 500 } },             { 0, 180, 500, 400 } },
    { "left, stopped at the right edge", { 500, 500 }, { { 200, 500 } },             { 500, 180, 500, 400 } },
    { "diagonal within the picture",     { 500, 500 }, { { 550, 450 } },             { 175, 230, 500, 400 } },
    { "up, stopped at the bottom edge",  { 500, 500 }, { { 500, 100 } },             { 225, 400, 500, 400 } },
    { "down, stopped at the top edge",   { 500, 500 }, { { 500, 800 } },             { 225, 0, 500, 400 } },
    { "steps add up",                    { 0, 0 },     { { 10, 0 }, { 20, 0 }, { 20, 0 } }, { 205, 180, 500, 400 } },
    { "there and back",                  { 100, 100 }, { { 90, 100 }, { 110, 100 } }, { 215, 180, 500, 400 } },
    { "against an edge, then back",      { 500, 500 }, { { 900, 500 }, { 850, 500 } }, { 50, 180, 500, 400 } },
};

class DragPan : public ZoomedImageComponentTest,
                public ::testing::WithParamInterface<DragCase>
{
};

// The crop moves by the mouse's movement reversed, one picture pixel per component pixel, then is
// clamped: the diagonal case moves (+50, -50) and the crop goes from 225, 180 to 175, 230.
// Clamping is not remembered: 500 to 900 pins x at 0, and the step back to 850 moves it to 50.
TEST_P (DragPan, MovesTheViewAgainstTheMouseWithinThePicture)
{
    const auto& c = GetParam();
    wheel (4.0f);
    // Every crop in the drag table is worked out from this start.
    ASSERT_EQ (zoomed.getCropArea(), Rect (225, 180, 500, 400));

    press (c.down);
    for (auto p : c.path)
        drag (p);

    EXPECT_EQ (zoomed.getCropArea(), c.cropArea);
    // The last position follows the mouse even when the crop was held at an edge.
    EXPECT_EQ (zoomed.getLastMousePosition(), c.path.back());
    expectShowsRegion (c.cropArea);
}

INSTANTIATE_TEST_SUITE_P (Cases, DragPan, ::testing::ValuesIn (dragCases));

//==============================================================================
enum class BeforeDrag { nothing, pressAndRelease, pressAndLeave, press };

struct AnchorCase
{
    std::string name;
    BeforeDrag before;
    int xAfterFirstDrag;   // the first drag goes to (50, 0), the second to (80, 0)
    int xAfterSecondDrag;
};

std::ostream& operator<< (std::ostream& os, const AnchorCase& c) { return os << c.name; }

class DragAnchor : public ZoomedImageComponentTest,
                   public ::testing::WithParamInterface<AnchorCase>
{
};

// With no press, after a release or after an exit, the first drag to 50 only records the position,
// leaving x at 225, and the second moves 30 to 195.
const std::vector<AnchorCase> anchorCases {
    { "before any press", BeforeDrag::nothing,         225, 195 },
    { "after a release",  BeforeDrag::pressAndRelease, 225, 195 },
    { "after leaving",    BeforeDrag::pressAndLeave,   225, 195 },
    // After a press the first drag moves by the distance from the press.
    { "after a press",    BeforeDrag::press,           175, 145 },
};

TEST_P (DragAnchor, FirstDragAfterReleaseOrExitOnlyRecordsThePosition)
{
    const auto& c = GetParam();
    wheel (4.0f);

    if (c.before != BeforeDrag::nothing)
        press ({ 0, 0 });
    if (c.before == BeforeDrag::pressAndRelease)
        release ({ 0, 0 });
    if (c.before == BeforeDrag::pressAndLeave)
        leave ({ 0, 0 });

    drag ({ 50, 0 });
    EXPECT_EQ (zoomed.getCropArea().getX(), c.xAfterFirstDrag);
    EXPECT_EQ (zoomed.getLastMousePosition(), Point (50, 0));
    // Any drag leaves the component anchored, so the next drag moves the view.
    EXPECT_FALSE (zoomed.isWaitingForAnchor());

    drag ({ 80, 0 });
    EXPECT_EQ (zoomed.getCropArea().getX(), c.xAfterSecondDrag);
    EXPECT_EQ (zoomed.getCropArea().getY(), 180);
}

INSTANTIATE_TEST_SUITE_P (Cases, DragAnchor, ::testing::ValuesIn (anchorCases));

//==============================================================================
TEST_F (ZoomedImageComponentTest, DraggingWithoutZoomChangesNothing)
{
    press ({ 10, 10 });
    drag ({ 200, 300 });
    drag ({ 400, 600 });

    EXPECT_EQ (zoomed.getCropArea(), Rect());
    // Without zoom the drags record no position either; the press's (10, 10) stays.
    EXPECT_EQ (zoomed.getLastMousePosition(), Point (10, 10));
    EXPECT_TRUE (zoomed.getImage() == picture);
}

TEST_F (ZoomedImageComponentTest, KeepsItsOwnCopyOfThePicture)
{
    // The shown image is the caller's picture itself, the crops come from a copy.
    EXPECT_TRUE (zoomed.getImage() == picture);
    EXPECT_FALSE (zoomed.getOriginalImage() == picture);
    EXPECT_EQ (zoomed.getOriginalImage().getBounds(), picture.getBounds());

    // Whatever happens to the caller's pixels afterwards, zoomed views show the
    // picture as it was given.
    picture.clear (picture.getBounds(), juce::Colours::blue);
    wheel (4.0f);
    // The crop still shows the coordinate colours, not blue.
    expectShowsRegion ({ 225, 180, 500, 400 });
}

TEST_F (ZoomedImageComponentTest, ANewPictureIsShownWholeAndKeepsZoomCropAndAnchor)
{
    wheel (4.0f);
    press ({ 0, 0 });
    ASSERT_EQ (zoomed.getCropArea(), Rect (225, 180, 500, 400));

    const auto second = makeCoordinateImage (600, 400);
    zoomed.setOriginalImage (second);

    EXPECT_TRUE (zoomed.getImage() == second);
    EXPECT_FLOAT_EQ (zoomed.getZoom(), 0.5f);
    EXPECT_EQ (zoomed.getCropArea(), Rect (225, 180, 500, 400));
    EXPECT_FALSE (zoomed.isWaitingForAnchor());

    // A drag before any wheel step pans the old crop region, clamped into the new picture.
    drag ({ 40, 0 });
    // The kept crop is clamped into the 600 by 400 picture: x 225 - 40 = 185 is cut to 100, the
    // most that leaves 500 columns, and y 180 to 0, since the crop is as tall as the picture.
    EXPECT_EQ (zoomed.getCropArea(), Rect (100, 0, 500, 400));
    drag ({ 90, 0 });
    // This drag moves 50 more, from 100 to 50.
    EXPECT_EQ (zoomed.getCropArea(), Rect (50, 0, 500, 400));
    EXPECT_EQ (zoomed.getImage().getBounds(), Rect (0, 0, 500, 400));

    // The next wheel step crops the new picture from the kept zoom.
    wheel (1.0f);
    EXPECT_FLOAT_EQ (zoomed.getZoom(), 0.625f);
    // From zoom 0.625 on 600 by 400: 225 by 150 kept, and 0.45 of the 375 and 250 cut gives 168
    // and 112.
    EXPECT_EQ (zoomed.getCropArea(), Rect (168, 112, 225, 150));
}

TEST_F (ZoomedImageComponentTest, ANullPictureShowsNothingAndZoomsNothing)
{
    zoomed.setOriginalImage ({});
    EXPECT_FALSE (zoomed.getOriginalImage().isValid());
    EXPECT_FALSE (zoomed.getImage().isValid());

    wheel (4.0f);
    // The zoom still changes with no picture, but there is nothing to crop.
    EXPECT_FLOAT_EQ (zoomed.getZoom(), 0.5f);
    EXPECT_EQ (zoomed.getCropArea(), Rect());
    EXPECT_FALSE (zoomed.getImage().isValid());

    press ({ 0, 0 });
    drag ({ 100, 100 });
    EXPECT_EQ (zoomed.getCropArea(), Rect());

    const auto snapshot = zoomed.createComponentSnapshot (zoomed.getLocalBounds(), true, 1.0f);
    // The centre pixel of the snapshot is fully transparent: nothing was painted.
    EXPECT_EQ (snapshot.getPixelAt (960, 520).getAlpha(), 0);
}
} // namespace
