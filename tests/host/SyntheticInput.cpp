/*
 * Opens the default X display on construction and keeps it only when the server has the XTest
 * extension, so isAvailable tells callers whether the other methods may be used. Each public
 * method sends fake events through key or XTest directly, and every single event is followed by
 * flush, which syncs with the server and then sleeps 30 ms before the next event goes out.
 */
#include "host/SyntheticInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace veltrix::test
{
namespace
{
void pause() { std::this_thread::sleep_for (std::chrono::milliseconds (30)); }
}

SyntheticInput::SyntheticInput()
{
    display = XOpenDisplay (nullptr);

    int event = 0, error = 0, major = 0, minor = 0;
    if (display != nullptr && ! XTestQueryExtension (display, &event, &error, &major, &minor))
    {
        XCloseDisplay (display);
        display = nullptr;
    }
}

SyntheticInput::~SyntheticInput()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void SyntheticInput::flush()
{
    XSync (display, False);
    pause();
}

void SyntheticInput::click (int screenX, int screenY)
{
    // Screen -1 makes XTest move the pointer on its current screen; the move is flushed before the
    // press so the click lands at the given point.
    XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
    flush();
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    flush();
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    flush();
}

void SyntheticInput::key (unsigned long keysym, bool down)
{
    XTestFakeKeyEvent (display, XKeysymToKeycode (display, keysym), down ? True : False, CurrentTime);
    flush();
}

void SyntheticInput::pressWithControl (char letter)
{
    key (XK_Control_L, true);
    key ((unsigned long) letter, true);
    key ((unsigned long) letter, false);
    key (XK_Control_L, false);
}

void SyntheticInput::type (const std::string& lowerCaseLetters)
{
    for (const auto letter : lowerCaseLetters)
    {
        // Going through unsigned char keeps bytes above 127 from sign-extending into huge keysym
        // values.
        key ((unsigned long) (unsigned char) letter, true);
        key ((unsigned long) (unsigned char) letter, false);
    }
}
} // namespace veltrix::test
