#pragma once

#include "core/VeltrixAudioProcessor.h"
#include "editor/FullScreenImageWindow.h"
#include "editor/PageEvents.h"
#include "editor/SinglePageBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's window: one embedded browser showing the page, which talks to
// the processor through native functions and events. Its only state of its
// own is its size, kept in the state tree.
class VeltrixAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ValueTree::Listener
{
public:
    explicit VeltrixAudioProcessorEditor (VeltrixAudioProcessor& processor);
    ~VeltrixAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // Gives the editor W x H at its current top-left corner, later, on the message thread.
    void postResize (int width, int height);

    PageEvents& getPageEvents() noexcept { return events; }
    SinglePageBrowser& getBrowser() noexcept { return *browser; }
    // The full-screen picture window, made when first asked for: most editors
    // never show a picture full screen, and making a window costs the message
    // thread while the editor opens. Message thread only.
    FullScreenImageWindow& getFullScreenWindow();
    FullScreenImageWindow* getFullScreenWindowIfMade() noexcept { return fullScreenWindow.get(); }

    VeltrixAudioProcessor& audioProcessor;

private:
    static BridgedWebBrowser::Options makeBrowserOptions (VeltrixAudioProcessorEditor& editor);

    PageEvents events;
    std::unique_ptr<SinglePageBrowser> browser;
    std::unique_ptr<FullScreenImageWindow> fullScreenWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrixAudioProcessorEditor)
};
