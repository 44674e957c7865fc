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
