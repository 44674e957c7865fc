#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veltrix::test
{
// A mouse event at a position in the component's own coordinates, for calling
// a component's mouse handlers directly. Needs a display (the desktop's main
// mouse source).
juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<int> position,
                               juce::ModifierKeys modifiers = {});

// The wheel details of a plain vertical wheel movement.
juce::MouseWheelDetails verticalWheel (float deltaY);

// Feeds mouse input into a desktop window's peer, the way the platform layer
// does, so the framework finds the component under the mouse and routes the
// event to it and to the mouse listeners. Positions are in the window's own
// coordinates. Each gesture starts well after the previous one, so separate
// clicks never count as a double-click.
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& desktopWindow);

    void press (juce::Point<int> position);
    void dragTo (juce::Point<int> position);
    void release (juce::Point<int> position);
    void doubleClick (juce::Point<int> position);
    void wheel (juce::Point<int> position, float deltaY);

private:
    void send (juce::Point<int> position, juce::ModifierKeys buttons);
    void startGesture();

    juce::Component& window;
    juce::int64 time;
};
} // namespace veltrix::test
