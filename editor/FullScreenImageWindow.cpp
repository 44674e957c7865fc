#include "editor/FullScreenImageWindow.h"

FullScreenImageWindow::FullScreenImageWindow()
{
    setWantsKeyboardFocus (true);

    addAndMakeVisible (zoomedImage);

    addMouseListener (&zoomedImage, true);
    zoomedImage.addMouseListener (this, true);

    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    caption.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (caption);
}

FullScreenImageWindow::~FullScreenImageWindow()
{
    removeMouseListener (&zoomedImage);
    zoomedImage.removeMouseListener (this);
    removeFromDesktop();
}

void FullScreenImageWindow::showImage (const juce::Image& picture)
{
    zoomedImage.setOriginalImage (picture);

    if (! isOnDesktop())
        addToDesktop (0);

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        if (display.isMain)
        {
            setBounds (display.totalArea);
            break;
        }
    }

    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
    focusRetry.start();
}

void FullScreenImageWindow::FocusRetry::start()
{
    attemptsLeft = 60;
    startTimer (50);
}

void FullScreenImageWindow::FocusRetry::timerCallback()
{
    if (--attemptsLeft <= 0 || ! window.isVisible() || window.hasKeyboardFocus (true))
    {
        stopTimer();
        return;
    }
    window.grabKeyboardFocus();
}

void FullScreenImageWindow::mouseDoubleClick (const juce::MouseEvent&)
{
    setVisible (false);
}

void FullScreenImageWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool FullScreenImageWindow::keyPressed (const juce::KeyPress& key)
{
    const auto heldModifiers = juce::ModifierKeys::shiftModifier
                             | juce::ModifierKeys::ctrlModifier
                             | juce::ModifierKeys::altModifier;

    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && (key.getModifiers().getRawFlags() & heldModifiers) == 0)
    {
        setVisible (false);
        return true;
    }

    return false;
}

void FullScreenImageWindow::resized()
{
    const auto stripHeight = juce::jmin (captionHeight, getHeight());
    caption.setBounds (0, getHeight() - stripHeight, getWidth(), stripHeight);
    zoomedImage.setBounds (0, 0, getWidth(), getHeight() - stripHeight);
}

// A window manager may ignore the request to activate a window that it has not
// mapped yet, and showImage makes that request right after asking for the map
// (openbox, for one, focuses the first mapping of a window but not a later
// one). The framework reports the mapping here, once focus can be given.
void FullScreenImageWindow::broughtToFront()
{
    if (isVisible() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}
