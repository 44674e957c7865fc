/*
 * Implements the chained option steps and the browser's lifetime around its PageBridge. Each step
 * copies the options and changes one part of the copy. withBase routes browser settings through
 * the WebViewOptions step and writes the result back into the copy's base slice. withBridge
 * replaces the PageBridgeOptions member. The constructor starts the web view with the host program
 * beside the module, then creates the bridge from the bridge options. Events reach the page only
 * while the visibility flag set in visibilityChanged is true and the bridge still exists.
 */
#include "platform/webview/BridgedWebBrowser.h"

#include "platform/ModuleFile.h"

template <typename Change>
BridgedWebBrowser::Options BridgedWebBrowser::Options::withBase (Change&& change) const
{
    auto copy = *this;
    // Assigning through the Base reference replaces only the WebViewOptions slice and keeps the
    // copy's bridge options. This is needed because the base step returns a plain WebViewOptions,
    // which cannot be returned as is.
    static_cast<Base&> (copy) = change (static_cast<const Base&> (*this));
    return copy;
}

template <typename Change>
BridgedWebBrowser::Options BridgedWebBrowser::Options::withBridge (Change&& change) const
{
    auto copy = *this;
    // Change receives this object's bridge options, and its result replaces the copy's, leaving
    // the browser settings untouched.
    copy.bridge = change (bridge);
    return copy;
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withBackend (Backend backend) const
{
    return withBase ([&] (const Base& base) { return base.withBackend (backend); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    return withBase ([] (const Base& base) { return base.withKeepPageLoadedWhenBrowserIsHidden(); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withUserAgent (juce::String agent) const
{
    // The lambda runs inside withBase before this function returns, so capturing agent by
    // reference and moving from it is confined to this call.
    return withBase ([&] (const Base& base) { return base.withUserAgent (std::move (agent)); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withWinWebView2Options (const WinWebView2& webView2Options) const
{
    return withBase ([&] (const Base& base) { return base.withWinWebView2Options (webView2Options); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withNativeIntegrationEnabled (bool enabled) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withNativeIntegrationEnabled (enabled); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withInitialisationData (const juce::String& key,
                                                                               const juce::var& value) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withInitialisationData (key, value); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withInitialisationData (const juce::String& key,
                                                                            std::shared_future<juce::var> value,
                                                                            const juce::var& whenLate) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withInitialisationData (key, std::move (value), whenLate); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withUserScript (juce::StringRef script) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withUserScript (script); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withNativeFunction (const juce::Identifier& name,
                                                                           NativeFunction function) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withNativeFunction (name, std::move (function)); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withEventListener (const juce::Identifier& eventId,
                                                                          NativeEventListener listener) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withEventListener (eventId, std::move (listener)); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withMessageEvent (const juce::Identifier& eventId) const
{
    return withBridge ([&] (const PageBridgeOptions& b) { return b.withMessageEvent (eventId); });
}

BridgedWebBrowser::Options BridgedWebBrowser::Options::withResourceProvider (ResourceProvider provider,
                                                                             std::optional<juce::String> allowedOrigin) const
{
    return withBridge ([&] (const PageBridgeOptions& b)
    {
        return b.withResourceProvider (std::move (provider), std::move (allowedOrigin));
    });
}

//==============================================================================
BridgedWebBrowser::BridgedWebBrowser (const Options& options)
    : WebViewComponent (options, webViewHostProgram()),
      bridge (std::make_unique<PageBridge> (options.getBridgeOptions()))
{
}

BridgedWebBrowser::~BridgedWebBrowser() = default;

juce::File BridgedWebBrowser::webViewHostProgram()
{
    return moduleFile().getSiblingFile (VELTRIX_WEB_VIEW_HOST_NAME);
}

const juce::String& BridgedWebBrowser::getResourceProviderRoot() const noexcept
{
    // A static empty string gives a reference that stays valid after the bridge has been reset.
    static const juce::String none;
    return bridge != nullptr ? bridge->getRoot() : none;
}

void BridgedWebBrowser::shutdownBridge()
{
    // Destroying the PageBridge is what stops it; afterwards getPageBridge answers null and emits
    // are dropped by the null check below.
    bridge.reset();
}

void BridgedWebBrowser::visibilityChanged()
{
    // Stored in an atomic before the base class handles the change, so emitEventIfBrowserIsVisible
    // can read it from other threads.
    shown = isVisible();
    WebViewComponent::visibilityChanged();
}

void BridgedWebBrowser::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // The null test does not synchronise with shutdownBridge, which is why nothing may emit while
    // that runs.
    if (shown.load() && bridge != nullptr)
        bridge->emitEvent (eventId, object);
}
