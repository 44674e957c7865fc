/*
 * Runs a web page in a separate host program and embeds that program's window in this component.
 * The constructor starts the program through WebViewHostProcess. Commands go out as JSON objects
 * with a "command" key. Reports come back on the process's reading thread, are posted to the
 * message thread, and handleReport turns them into the virtual page callbacks. A "plug" report
 * carries the program's window, which embed wraps in an XEmbedComponent. When that embedding is
 * replaced, when the program ends, or when the view is destroyed, retireEmbedded hands the old
 * component to RetiredEmbeddings. If the program cannot start or stops, problem holds the reason
 * and paint draws it.
 */
#include "platform/webview/WebViewComponent.h"

#include "platform/webview/WebViewHostProcess.h"

#include <unistd.h>

namespace
{
// Embedding components taken out of use. JUCE's embedding component may still
// have a call about its window queued on the message thread, so each goes only
// once the calls queued before it have run; whatever is left goes at shutdown.
struct RetiredEmbeddings : juce::DeletedAtShutdown
{
    // Clearing the instance pointer makes any retire call still queued find no instance and do
    // nothing, since this object's array has already deleted the components.
    ~RetiredEmbeddings() override { clearSingletonInstance(); }

    // Takes ownership; the queued call refers to the component only by its raw pointer and removes
    // it from the array, which deletes it.
    void retire (std::unique_ptr<juce::XEmbedComponent> component)
    {
        auto* raw = component.release();
        components.add (raw);

        // If the call cannot be posted, no later call would delete the component, so it is deleted
        // at once.
        if (! juce::MessageManager::callAsync ([raw] { if (auto* r = getInstanceWithoutCreating()) r->components.removeObject (raw); }))
            components.removeObject (raw);
    }

    juce::OwnedArray<juce::XEmbedComponent> components;
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredEmbeddings)
};
JUCE_IMPLEMENT_SINGLETON (RetiredEmbeddings)

juce::String textOf (const nlohmann::json& message, const char* key)
{
    const auto found = message.find (key);
    // Gives an empty String when the key is missing or its value is not a string; otherwise the
    // text is decoded as UTF-8.
    return found != message.end() && found->is_string() ? juce::String::fromUTF8 (found->get<std::string>().c_str())
                                                        : juce::String();
}
} // namespace

WebViewComponent::WebViewComponent (const Options& options, const juce::File& hostProgram)
{
    setOpaque (true);

    // The framework sets up its desktop (the display, its scale, the theme)
    // when a component is first shown in the process. That is done before the
    // program starts: the program's own start would compete with it for the
    // machine, and the caller's thread would wait longer.
    juce::Desktop::getInstance();

    // With no program, host stays null, so every command method does nothing and getHostProcessId
    // returns 0.
    if (! hostProgram.existsAsFile())
    {
        problem = "The page cannot be shown: the web view program is missing (" + hostProgram.getFullPathName() + ").";
        return;
    }

    // The host program takes this id and checks it against its parent's id, ending if they differ.
    std::vector<std::string> arguments { std::to_string (getpid()) };
    if (options.getUserAgent().isNotEmpty())
        arguments.push_back (options.getUserAgent().toStdString());

    // Reports arrive on the process's reading thread and are handed to the
    // message thread; the safe pointer drops those that come after this view.
    auto target = self;
    host = std::make_unique<WebViewHostProcess> (
        hostProgram.getFullPathName().toStdString(), arguments,
        [target] (const nlohmann::json& report)
        {
            juce::MessageManager::callAsync ([target, report]
            {
                if (auto* view = target.getComponent())
                    view->handleReport (report);
            });
        },
        [target]
        {
            juce::MessageManager::callAsync ([target]
            {
                if (auto* view = target.getComponent())
                    view->hostEnded();
            });
        });

    // Resetting host on failure makes later commands and reports no-ops, just as when the program
    // is missing.
    if (! host->isStarted())
    {
        problem = "The page cannot be shown: " + juce::String (host->getError());
        host.reset();
    }
}

WebViewComponent::~WebViewComponent()
{
    // The embedded window is detached and removed from this component before the process object is
    // destroyed.
    retireEmbedded();
    host.reset();
}

int WebViewComponent::getHostProcessId() const noexcept
{
    return host != nullptr ? (int) host->getProcessId() : 0;
}

void WebViewComponent::goToURL (const juce::String& url)
{
    if (host != nullptr)
        host->send ({ { "command", "load" }, { "url", url.toStdString() } });
}

void WebViewComponent::goBack()    { if (host != nullptr) host->send ({ { "command", "back" } }); }
void WebViewComponent::goForward() { if (host != nullptr) host->send ({ { "command", "forward" } }); }
void WebViewComponent::refresh()   { if (host != nullptr) host->send ({ { "command", "reload" } }); }
void WebViewComponent::stop()      { if (host != nullptr) host->send ({ { "command", "stop" } }); }

bool WebViewComponent::pageAboutToLoad (const juce::String&)            { return true; }
void WebViewComponent::pageFinishedLoading (const juce::String&)        {}
bool WebViewComponent::pageLoadHadNetworkError (const juce::String&)    { return true; }
void WebViewComponent::windowCloseRequest()                             {}
void WebViewComponent::newWindowAttemptingToLoad (const juce::String&)  {}

void WebViewComponent::handleReport (const nlohmann::json& report)
{
    const auto kind = textOf (report, "report");

    // Only an unsigned integer window id is accepted; a later plug report replaces the earlier
    // embedding.
    if (kind == "plug")
    {
        const auto window = report.find ("window");
        if (window != report.end() && window->is_number_unsigned())
            embed ((unsigned long) window->get<std::uint64_t>());
    }
    else if (kind == "navigation")
    {
        const auto id = report.find ("id");
        // Without an integer id no decision is sent, and the program keeps that navigation
        // waiting.
        if (id == report.end() || ! id->is_number_integer())
            return;

        // The answer echoes the report's id, which the program uses to find the navigation it is
        // holding.
        const bool allowed = pageAboutToLoad (textOf (report, "url"));
        if (host != nullptr)
            host->send ({ { "command", "decision" }, { "id", id->get<std::int64_t>() }, { "allow", allowed } });
    }
    else if (kind == "loaded")
    {
        pageFinishedLoading (textOf (report, "url"));
    }
    else if (kind == "loadFailed")
    {
        const auto error = textOf (report, "error");
        // The error is shown as a plain-text data address; for example, "Not found" becomes
        // "data:text/plain,Not%20found". Loading it passes through pageAboutToLoad like any other
        // address.
        if (pageLoadHadNetworkError (error))
            goToURL ("data:text/plain," + juce::URL::addEscapeChars (error, false));
    }
    else if (kind == "newWindow")
    {
        newWindowAttemptingToLoad (textOf (report, "url"));
    }
    else if (kind == "closeRequest")
    {
        windowCloseRequest();
    }
}

void WebViewComponent::hostEnded()
{
    // Only the first end report acts; a later one, or one after a failed start, finds host null.
    if (host == nullptr)
        return;

    retireEmbedded();
    host.reset();
    problem = "The page cannot be shown: the web view program has stopped.";
    repaint();
}

void WebViewComponent::embed (unsigned long window)
{
    retireEmbedded();

    // The program's window keeps the size this component gives it.
    embedded = std::make_unique<juce::XEmbedComponent> (window, true, false);
    embedded->setBounds (getLocalBounds());
    addAndMakeVisible (*embedded);
    embedded->updateEmbeddedBounds();
}

void WebViewComponent::retireEmbedded()
{
    if (embedded == nullptr)
        return;

    // The foreign window is let go of now, although the component itself is deleted later by
    // RetiredEmbeddings.
    embedded->removeClient();
    removeChildComponent (embedded.get());
    RetiredEmbeddings::getInstance()->retire (std::move (embedded));
}

void WebViewComponent::sendSize()
{
    // A zero-sized component sends nothing, so the program's window keeps its last size.
    if (host != nullptr && getWidth() > 0 && getHeight() > 0)
        host->send ({ { "command", "size" }, { "width", getWidth() }, { "height", getHeight() } });
}

void WebViewComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (15.0f);
        g.drawFittedText (problem, getLocalBounds().reduced (24), juce::Justification::centred, 6);
    }
}

void WebViewComponent::resized()
{
    // The program resizes its own window to match; the embedding component is resized here too.
    sendSize();

    if (embedded != nullptr)
    {
        embedded->setBounds (getLocalBounds());
        embedded->updateEmbeddedBounds();
    }
}

void WebViewComponent::focusGained (FocusChangeType)
{
    if (embedded != nullptr)
    {
        // Focus is taken on both sides: the embedding component here and the web view inside the
        // program.
        embedded->grabKeyboardFocus();
        if (host != nullptr)
            host->send ({ { "command", "focus" } });
    }
}
