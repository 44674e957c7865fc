#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

namespace veltrix::test
{
// Looks at a desktop window as the X server sees it, over a connection of its
// own: whether the window manager has mapped and placed it, and where.
class WindowPlacement
{
public:
    WindowPlacement();
    ~WindowPlacement();

    WindowPlacement (const WindowPlacement&) = delete;
    WindowPlacement& operator= (const WindowPlacement&) = delete;

    // Whether the X display could be opened.
    bool isAvailable() const noexcept { return display != nullptr; }

    // True once the window manager has taken the window in (its WM_STATE says
    // "normal"), the window is viewable, and the framework's idea of its bounds
    // matches where it lies on the screen: the window manager's placement is
    // done and the framework has heard of it.
    bool isPlaced (juce::Component& desktopWindow) const;

    // The window's bounds on the screen, as the X server has them (empty when
    // it has none).
    juce::Rectangle<int> screenBounds (juce::Component& desktopWindow) const;

private:
    ::_XDisplay* display = nullptr;
};
} // namespace veltrix::test
