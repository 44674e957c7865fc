// A desktop window's painting, read back from the X server. The window's
// repaint timer slows down while the window has nothing to paint and releases
// its back buffer after 3 s of disuse: a repaint asked for after any such
// stretch still reaches the screen, and a vblank attachment that joins an idle
// window is called at the display's rate, not at the idle one. Meanwhile the
// framework's timer thread, which drives that timer, mostly sleeps.

#include <gtest/gtest.h>

#include "editor/DisplayTest.h"
#include "support/ThreadWakeUps.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace veltrix::test;

namespace
{
class ColourWindow : public juce::Component
{
public:
    ColourWindow()
    {
        setOpaque (true);
        setBounds (60, 60, 160, 100);
        addToDesktop (0);
        setVisible (true);
    }

    ~ColourWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    juce::Colour colour { juce::Colours::red };
};

bool runUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// Lets the message loop run with nothing asked of the window.
void stayIdle (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

class WindowRepaintTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        window = std::make_unique<ColourWindow>();
    }

    void TearDown() override
    {
        window.reset();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The colour the X server holds for the middle of the window, as 0xRRGGBB.
    std::optional<juce::uint32> shownColour()
    {
        auto* peer = window->getPeer();

        if (peer == nullptr)
            return {};

        const auto handle = (::Window) peer->getNativeHandle();
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, handle, &attributes) == 0 || attributes.map_state != IsViewable)
            return {};

        auto* image = XGetImage (display, handle, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        const auto pixel = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffffu;
        XDestroyImage (image);
        return pixel;
    }

    bool showsColour (juce::Colour colour)
    {
        return shownColour() == (colour.getARGB() & 0xffffffu);
    }

    ::Display* display = nullptr;
    std::unique_ptr<ColourWindow> window;
};

TEST_F (WindowRepaintTest, ARepaintAfterAnIdleStretchReachesTheScreen)
{
    ASSERT_TRUE (runUntil ([&] { return showsColour (juce::Colours::red); }, 10000))
        << "the window never showed its first picture";

    struct Case
    {
        const char* stretch;
        int idleMs;
        juce::Colour colour;
    };

    // Straight after a paint, once the timer has slowed down, and once the
    // back buffer has been released.
    const Case cases[] = {
        { "none", 0, juce::Colours::green },
        { "timer slowed down", 1000, juce::Colours::blue },
        { "back buffer released", 3600, juce::Colours::yellow },
        { "again after a release", 3600, juce::Colours::magenta },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stretch);
        stayIdle (c.idleMs);

        window->colour = c.colour;
        window->repaint();

        EXPECT_TRUE (runUntil ([&] { return showsColour (c.colour); }, 5000))
            << "the window still shows 0x" << std::hex << shownColour().value_or (0);
    }
}

TEST_F (WindowRepaintTest, AnIdleWindowLetsTheTimerThreadSleep)
{
    ASSERT_TRUE (runUntil ([&] { return showsColour (juce::Colours::red); }, 10000));
    stayIdle (1000);

    // At the display's rate (100 Hz on Xvfb) the timer thread wakes about 900
    // times in 3 s; while the window idles, a few times a second (about 60 in
    // 3 s, counting the framework's other timers). A slower machine only
    // lowers the count.
    const auto before = wakeUpsOfThisProcess();
    stayIdle (3000);
    const auto woken = wakeUpsBetween (before, wakeUpsOfThisProcess());

    const auto timerThreads = std::count_if (woken.begin(), woken.end(), [] (const auto& t) { return t.name == "JUCE Timer"; });
    ASSERT_EQ (timerThreads, 1) << describeWakeUps (woken);
    EXPECT_LT (totalWakeUps (woken, "JUCE Timer"), 300) << describeWakeUps (woken);

    // The window still paints at once when asked.
    window->colour = juce::Colours::green;
    window->repaint();
    EXPECT_TRUE (runUntil ([&] { return showsColour (juce::Colours::green); }, 5000));
}

TEST_F (WindowRepaintTest, AVBlankAttachmentJoiningAnIdleWindowIsCalledAtTheDisplayRate)
{
    ASSERT_TRUE (runUntil ([&] { return showsColour (juce::Colours::red); }, 10000));
    stayIdle (1000);

    // At the idle rate (a few callbacks a second) 25 callbacks take more than
    // 5 s; at a display's rate (60 Hz and more) well under one.
    int calls = 0;
    auto attachment = std::make_unique<juce::VBlankAttachment> (window.get(), [&] { ++calls; });

    EXPECT_TRUE (runUntil ([&] { return calls >= 25; }, 5000)) << "called " << calls << " times";

    // Painting goes on as before once it leaves.
    attachment.reset();
    stayIdle (1000);
    window->colour = juce::Colours::cyan;
    window->repaint();
    EXPECT_TRUE (runUntil ([&] { return showsColour (juce::Colours::cyan); }, 5000));
}
} // namespace
