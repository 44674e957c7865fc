/*
 * Asks the X server, over an Xlib connection opened in the constructor and closed in the
 * destructor, where a component's desktop window lies and whether the window manager has placed
 * it. Both queries find the X window behind the component's peer and give an empty rectangle or
 * false when the display, the peer or an X request fails; isPlaced ends by comparing the peer's
 * bounds with screenBounds.
 */
#include "editor/WindowPlacement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veltrix::test
{
namespace
{
::Window windowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    // The peer's native handle is used as the X window id; 0 means there is no window.
    return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
}
} // namespace

WindowPlacement::WindowPlacement()
    : display (XOpenDisplay (nullptr))
{
}

WindowPlacement::~WindowPlacement()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

juce::Rectangle<int> WindowPlacement::screenBounds (juce::Component& desktopWindow) const
{
    const auto window = windowOf (desktopWindow);

    if (display == nullptr || window == 0)
        return {};

    XWindowAttributes attributes {};
    ::Window child = 0;
    int x = 0, y = 0;

    // XTranslateCoordinates maps the window's own (0, 0) into root window coordinates, which gives
    // its position on the screen.
    if (XGetWindowAttributes (display, window, &attributes) == 0
        || ! XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child))
        return {};

    return { x, y, attributes.width, attributes.height };
}

bool WindowPlacement::isPlaced (juce::Component& desktopWindow) const
{
    const auto window = windowOf (desktopWindow);

    if (display == nullptr || window == 0)
        return false;

    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;

    // ICCCM: the window manager puts WM_STATE on each window it manages; its
    // first value is NormalState once the window is shown.
    const auto wmState = XInternAtom (display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool normal = false;

    if (XGetWindowProperty (display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr)
    {
        // With format 32 Xlib hands the values back as longs; the first is the window's state.
        normal = format == 32 && count >= 1 && reinterpret_cast<const long*> (data)[0] == NormalState;
        XFree (data);
    }

    if (! normal)
        return false;

    auto* peer = desktopWindow.getPeer();
    return peer != nullptr && peer->getBounds() == screenBounds (desktopWindow);
}
} // namespace veltrix::test
