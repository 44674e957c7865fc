#pragma once

#include "platform/webview/WebViewOptions.h"

#include <juce_gui_extra/juce_gui_extra.h>
#include <nlohmann/json_fwd.hpp>

#include <memory>

class WebViewHostProcess;

// A web view in a component: the page runs in a web view host program of its
// own (GTK and WebKitGTK, see WebViewHostMain.cpp), started with exec when the
// component is built, whose window is embedded here (XEmbed). The vocabulary is
// JUCE's web browser's: goToURL, and the virtual reports pageAboutToLoad,
// pageFinishedLoading, pageLoadHadNetworkError, windowCloseRequest and
// newWindowAttemptingToLoad, all called on the message thread.
//
// Nothing here waits for the program: commands go out at once, reports arrive
// later. When the program is missing or cannot run, the component says so in
// its own area (getProblem()).
class WebViewComponent : public juce::Component
{
public:
    using Options = WebViewOptions;

    WebViewComponent (const Options& options, const juce::File& hostProgram);
    ~WebViewComponent() override;

    void goToURL (const juce::String& url);
    void goBack();
    void goForward();
    void refresh();
    void stop();

    // Answers whether the page may go to this address (the default allows all).
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);
    // True shows the error as the page.
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);
    virtual void windowCloseRequest();
    // New windows are always refused; this only tells of the attempt.
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    // Why no page can be shown (empty while the view works).
    const juce::String& getProblem() const noexcept { return problem; }

    // The host program's process id, or 0 when it is not running.
    int getHostProcessId() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void focusGained (FocusChangeType) override;

private:
    void handleReport (const nlohmann::json& report);
    void hostEnded();
    void embed (unsigned long window);
    void retireEmbedded();
    void sendSize();

    std::unique_ptr<WebViewHostProcess> host;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    juce::String problem;
    juce::Component::SafePointer<WebViewComponent> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewComponent)
};
