#pragma once

#include "editor/ZoomedImageComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A borderless desktop window that covers the main display with one picture on
// black. The wheel zooms, dragging pans, and Escape or a double-click on the
// picture hides the window. It is made once, hidden between pictures and
// reused; it is never a child of another component.
//
// Mouse events reach the picture and the window both ways: the window listens
// to the picture (so a double-click on it hides the window) and the picture
// listens to everything inside the window (so the wheel and drags over the
// bottom strip still zoom and pan).
class FullScreenImageWindow : public juce::Component
{
public:
    // Height of the strip at the bottom, below the picture.
    static constexpr int captionHeight = 40;

    FullScreenImageWindow();
    ~FullScreenImageWindow() override;

    // Shows the picture whole, puts the window on the desktop if it is not
    // there yet, gives it the main display's whole area and brings it to the
    // front with keyboard focus. Keeps a reference to the picture and a
    // private copy of it.
    void showImage (const juce::Image& picture);

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // Takes the keyboard focus once the window is really on screen.
    void broughtToFront() override;

    ZoomedImageComponent& getZoomedImage() noexcept { return zoomedImage; }
    juce::Label& getCaption() noexcept              { return caption; }

private:
    // Asks for the keyboard focus again every few milliseconds for a short while
    // after showing: a window manager may drop the request while it maps the
    // window, and the mapping is not always reported in time.
    struct FocusRetry : juce::Timer
    {
        explicit FocusRetry (FullScreenImageWindow& w) : window (w) {}
        void start();
        void timerCallback() override;

        FullScreenImageWindow& window;
        int attemptsLeft = 0;
    };

    ZoomedImageComponent zoomedImage;
    juce::Label caption;
    FocusRetry focusRetry { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullScreenImageWindow)
};
