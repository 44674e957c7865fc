#pragma once

#include "platform/webview/PageBridge.h"
#include "platform/webview/WebViewComponent.h"

// A web browser whose page talks to the plug-in: a web view (WebKit in the
// plug-in's own web view program, see WebViewComponent), which only navigates,
// plus a PageBridge that gives the page what a native integration would:
// initialisation data, user scripts, native functions, events and a resource
// provider, under the names of JUCE's web browser.
//
//     BridgedWebBrowser browser { BridgedWebBrowser::Options{}
//                                     .withNativeIntegrationEnabled()
//                                     .withInitialisationData ("status", statusText)
//                                     .withNativeFunction ("sendStatus", sendStatus)
//                                     .withResourceProvider (serveWebResource) };
//     browser.goToURL (browser.getResourceProviderRoot());
//
// The page is served from getResourceProviderRoot(), a loopback address with a
// secret path (see PageBridge); the bridge starts with the browser and stops
// when it is destroyed. The web view program is the one shipped beside the
// module (webViewHostProgram()).
class BridgedWebBrowser : public WebViewComponent
{
public:
    using Resource = PageBridgeOptions::Resource;
    using ResourceProvider = PageBridgeOptions::ResourceProvider;
    using NativeFunctionCompletion = PageBridgeOptions::NativeFunctionCompletion;
    using NativeFunction = PageBridgeOptions::NativeFunction;
    using NativeEventListener = PageBridgeOptions::NativeEventListener;

    // The browser's own options with the bridge's added. Every step answers
    // this type, so the steps chain in any order.
    class Options : public WebViewOptions
    {
    public:
        using Base = WebViewOptions;

        Options() = default;
        Options (const Base& browserOptions) : Base (browserOptions) {}

        [[nodiscard]] Options withBackend (Backend backend) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        [[nodiscard]] Options withUserAgent (juce::String agent) const;
        [[nodiscard]] Options withWinWebView2Options (const WinWebView2& webView2Options) const;

        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withInitialisationData (const juce::String& key, const juce::var& value) const;
        [[nodiscard]] Options withInitialisationData (const juce::String& key, std::shared_future<juce::var> value,
                                                      const juce::var& whenLate) const;   // see PageBridgeOptions
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        [[nodiscard]] Options withMessageEvent (const juce::Identifier& eventId) const;
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = {}) const;

        const PageBridgeOptions& getBridgeOptions() const noexcept { return bridge; }

    private:
        template <typename Change>
        Options withBase (Change&& change) const;

        template <typename Change>
        Options withBridge (Change&& change) const;

        PageBridgeOptions bridge;
    };

    explicit BridgedWebBrowser (const Options& options);
    ~BridgedWebBrowser() override;

    // The web view program beside the module that holds this code.
    static juce::File webViewHostProgram();

    // Sends the event to the page while this component is visible (as JUCE 8
    // does); a var holding a String reaches the page as that string. Callable
    // from any thread while the bridge runs (see shutdownBridge).
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // "http://127.0.0.1:PORT/<secret>/": where the resource provider's page is
    // served. Empty when the bridge could not start.
    const juce::String& getResourceProviderRoot() const noexcept;

    // The bridge, or null once shut down.
    PageBridge* getPageBridge() noexcept { return bridge.get(); }

    // Stops the bridge for good: no native function, listener or resource
    // provider runs after this returns, and nothing more reaches the page.
    // Nothing may emit on another thread while it runs.
    void shutdownBridge();

    void visibilityChanged() override;

private:
    std::unique_ptr<PageBridge> bridge;
    std::atomic<bool> shown { false };   // isVisible(), readable from any thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgedWebBrowser)
};
