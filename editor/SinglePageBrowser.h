#pragma once

#include "editor/BridgedWebBrowser.h"

#include <atomic>

// The address of a development server for the page on this machine.
extern const juce::String devServerAddress;

// The editor's browser: it only ever shows the embedded page (or the page of a
// development server on this machine); any other navigation is refused.
struct SinglePageBrowser : BridgedWebBrowser
{
    explicit SinglePageBrowser (const Options& options) : BridgedWebBrowser (options) {}

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    void windowCloseRequest() override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

    // Navigates, noting that a load is under way.
    void load (const juce::String& url);
    bool isLoading() const noexcept { return loading; }

    // Whether the web process has been silent for a while: no load under way
    // and no report for the given time.
    bool isQuiet (juce::uint32 forMilliseconds) const noexcept;

    // Deletes a browser the editor no longer shows. JUCE 7's WebKit view
    // blocks its relay thread until each report from the web view's child
    // process has run on the message thread, and its destructor waits on the
    // message thread for that thread: destroyed while a report is on its way,
    // it would wait for ever. So the bridge stops at once, the child is
    // stopped and the relay thread told to end, and the view goes once that
    // thread has ended, with the message loop running meanwhile (see
    // WebViewProcessWatch). Where the child or thread could not be told
    // apart, the view goes once its web process has been quiet for a while.
    static void dispose (std::unique_ptr<SinglePageBrowser> browser);

private:
    void noteReport() noexcept { lastReport = juce::Time::getMillisecondCounter(); }

    std::atomic<bool> loading { false };
    std::atomic<juce::uint32> lastReport { 0 };
};
