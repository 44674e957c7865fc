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
    // blocks its reader thread until each navigation report from the web
    // process has run on the message thread, and its destructor waits for that
    // thread: destroyed while a load is reporting, it would wait for ever on
    // the message thread. So the bridge stops at once and the view goes once
    // its web process has gone quiet (a load ends quickly once the bridge is
    // gone), on the message thread.
    static void dispose (std::unique_ptr<SinglePageBrowser> browser);

private:
    void noteReport() noexcept { lastReport = juce::Time::getMillisecondCounter(); }

    std::atomic<bool> loading { false };
    std::atomic<juce::uint32> lastReport { 0 };
};
