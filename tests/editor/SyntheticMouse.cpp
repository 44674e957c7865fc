/*
 * Makes mouse input for editor tests in two ways: mouseEventAt and verticalWheel build event
 * objects for calling a component's handlers directly, while PeerMouse pushes raw button states
 * and wheel moves into a window's peer, stamping each with its own clock. A gesture is press, any
 * number of dragTo, then release; press, doubleClick and wheel first jump the clock ahead.
 */
#include "editor/SyntheticMouse.h"

namespace veltrix::test
{
juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<int> position,
                               juce::ModifierKeys modifiers)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto where = position.toFloat();
    const auto now = juce::Time::getCurrentTime();

    // The target is both the event and the originating component, and the press position and time
    // equal the event's, with one click and no drag so far, so handlers see a fresh single click.
    return juce::MouseEvent (source, where, modifiers,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component, &component, now, where, now, 1, false);
}

juce::MouseWheelDetails verticalWheel (float deltaY)
{
    juce::MouseWheelDetails wheel;
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}

PeerMouse::PeerMouse (juce::Component& desktopWindow)
    : window (desktopWindow),
      time (juce::Time::currentTimeMillis())
{
    // Without a peer, send and wheel quietly do nothing.
    jassert (window.getPeer() != nullptr);
}

void PeerMouse::startGesture()
{
    time += 2000;
}

void PeerMouse::send (juce::Point<int> position, juce::ModifierKeys buttons)
{
    // Every event gets a timestamp 10 ms later than the one before, so the framework sees them in
    // order.
    time += 10;

    if (auto* peer = window.getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), buttons,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
}

void PeerMouse::press (juce::Point<int> position)
{
    startGesture();
    // A move with no buttons first brings the mouse to the position before the button goes down.
    send (position, {});
    send (position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
}

void PeerMouse::dragTo (juce::Point<int> position)
{
    send (position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
}

void PeerMouse::release (juce::Point<int> position)
{
    send (position, {});
}

void PeerMouse::doubleClick (juce::Point<int> position)
{
    startGesture();
    send (position, {});

    // Both down-up pairs lie within one gesture, 10 ms apart, so the second press counts as a
    // double-click.
    for (int click = 0; click < 2; ++click)
    {
        send (position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (position, {});
    }
}

void PeerMouse::wheel (juce::Point<int> position, float deltaY)
{
    startGesture();
    time += 10;

    if (auto* peer = window.getPeer())
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), time,
                                verticalWheel (deltaY));
}
} // namespace veltrix::test
