#include "editor/SinglePageBrowser.h"

const juce::String devServerAddress { "http://127.0.0.1:5173/" };

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    noteReport();
    return newURL == devServerAddress || newURL == getResourceProviderRoot();
}

void SinglePageBrowser::pageFinishedLoading (const juce::String&)
{
    noteReport();
    loading = false;
}

bool SinglePageBrowser::pageLoadHadNetworkError (const juce::String&)
{
    noteReport();
    loading = false;
    return false;   // no error page: the only page is our own
}

void SinglePageBrowser::windowCloseRequest()                        { noteReport(); }
void SinglePageBrowser::newWindowAttemptingToLoad (const juce::String&) { noteReport(); }

void SinglePageBrowser::load (const juce::String& url)
{
    noteReport();
    loading = true;
    goToURL (url);
}

bool SinglePageBrowser::isQuiet (juce::uint32 forMilliseconds) const noexcept
{
    return ! loading && juce::Time::getMillisecondCounter() - lastReport >= forMilliseconds;
}

namespace
{
// Browsers waiting to be deleted; whatever is left goes at shutdown.
struct PendingBrowsers : juce::DeletedAtShutdown
{
    ~PendingBrowsers() override
    {
        // At shutdown the message loop no longer runs, so a web process report
        // still on its way could never be answered and deleting the view could
        // wait for ever. The process is ending: leave the views be; their
        // children, let run again, end when their pipes close.
        for (auto* browser : browsers)
            browser->resumeChild();

        browsers.clear (false);
        clearSingletonInstance();
    }
    juce::OwnedArray<SinglePageBrowser> browsers;
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (PendingBrowsers)
};
JUCE_IMPLEMENT_SINGLETON (PendingBrowsers)

void deleteNow (SinglePageBrowser* browser)
{
    browser->resumeChild();
    PendingBrowsers::getInstance()->browsers.removeObject (browser);
}

// Used when the browser's child and relay thread are known: the child is
// stopped and the thread told to end; the message loop keeps running (so a
// report the thread is waiting on is taken) until the thread has ended.
void deleteWhenRelayEnded (SinglePageBrowser* browser, juce::uint32 deadline)
{
    if (! browser->relayThreadHasEnded() && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Timer::callAfterDelay (10, [browser, deadline] { deleteWhenRelayEnded (browser, deadline); });
        return;
    }

    deleteNow (browser);
}

// Otherwise: once the web process has been silent for a while.
void deleteWhenQuiet (SinglePageBrowser* browser, juce::uint32 deadline)
{
    if (! browser->isQuiet (1000) && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Timer::callAfterDelay (50, [browser, deadline] { deleteWhenQuiet (browser, deadline); });
        return;
    }

    deleteNow (browser);
}
} // namespace

void SinglePageBrowser::dispose (std::unique_ptr<SinglePageBrowser> browser)
{
    if (browser == nullptr)
        return;

    browser->shutdownBridge();
    browser->setVisible (false);
    if (auto* parent = browser->getParentComponent())
        parent->removeChildComponent (browser.get());

    auto* raw = browser.release();
    PendingBrowsers::getInstance()->browsers.add (raw);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    const bool relayStopping = raw->beginShutdown();

    const bool posted = juce::MessageManager::callAsync ([raw, deadline, relayStopping]
    {
        if (relayStopping)
            deleteWhenRelayEnded (raw, deadline);
        else
            deleteWhenQuiet (raw, deadline);
    });

    if (! posted)
        deleteNow (raw);
}
