#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veltrix::test
{
// A desktop window holding an editor, as a host shows it, at the top left of
// the display; closing it from the title bar does nothing.
class EditorDesktopWindow : public juce::DocumentWindow
{
public:
    explicit EditorDesktopWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Veltrix", juce::Colours::black, 0, false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (20, 20);
        addToDesktop (getDesktopWindowStyleFlags());
        setVisible (true);
    }

    void closeButtonPressed() override {}
};
} // namespace veltrix::test
