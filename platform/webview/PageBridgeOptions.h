#pragma once

#include "platform/webview/WebResource.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// What a page bridge offers its page: initialisation data, user scripts,
// native functions, page-to-plug-in event listeners and the resource provider.
// A value type built step by step, each step answering a changed copy:
//
//     auto options = PageBridgeOptions{}
//                        .withInitialisationData ("status", statusText)
//                        .withNativeFunction ("sendStatus", [] (auto& args, auto complete) { complete (true); })
//                        .withResourceProvider (serveWebResource);
class PageBridgeOptions
{
public:
    // One answer of the resource provider: the body and its MIME type (the
    // type the module's archive server answers).
    using Resource = WebResource;

    // Called on the message thread with the request path below the root, which
    // begins with "/" ("/" for the root itself). No answer: 404.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    // Resolves the page's promise with the value; callable from any thread,
    // at once or later. Only its first call counts.
    using NativeFunctionCompletion = std::function<void (juce::var)>;

    // Runs on the message thread, one call at a time, with the page's arguments.
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    // Runs on the message thread with the payload of an event the page emitted.
    using NativeEventListener = std::function<void (juce::var)>;

    // Gives the page window.__JUCE__ (the bootstrap script). Native functions
    // and event listeners turn it on by themselves.
    [[nodiscard]] PageBridgeOptions withNativeIntegrationEnabled (bool enabled = true) const;

    // Adds a value under a key; the page sees every value given under a key, in
    // order, as the array window.__JUCE__.initialisationData[key].
    [[nodiscard]] PageBridgeOptions withInitialisationData (const juce::String& key, const juce::var& value) const;

    // The same with a value still being made on another thread: the bridge
    // waits for it from its construction on (on a thread of its own, never on
    // the message thread; a page's request for its bootstrap script waits
    // too), up to lateValueTimeout, and gives `whenLate` instead if it is not
    // ready by then or could not be made, telling the page that the value is
    // missing (see BootstrapScript.h). A page that connects is also handed the
    // latest event of each id emitted so far, after the initialisation data:
    // the value should be made from a state no newer than those events (made
    // before any of them is emitted, say). The bridge lets go of the values
    // once its first page has made its app from them (see InitialisationTexts).
    [[nodiscard]] PageBridgeOptions withInitialisationData (const juce::String& key, std::shared_future<juce::var> value,
                                                            const juce::var& whenLate) const;

    struct InitialisationValue
    {
        std::shared_future<juce::var> value;
        juce::var whenLate;
    };

    // A script run in every page after window.__JUCE__ exists and before the
    // page's own scripts; scripts run in the order added.
    [[nodiscard]] PageBridgeOptions withUserScript (juce::StringRef script) const;

    // Registers a native function the page calls by name. A later
    // registration under the same name replaces the earlier one and keeps the
    // earlier one's place in the order of registration.
    [[nodiscard]] PageBridgeOptions withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

    // Listens to events the page emits with window.__JUCE__.backend.emitEvent.
    [[nodiscard]] PageBridgeOptions withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;

    // Marks events of this id as messages, each carrying something of its own
    // (a toast, say), rather than the whole of a document that replaces the one
    // before. Nothing the plug-in emits is lost while a page starts: a page that
    // has no listener for an event id yet keeps the latest event of a document
    // id, or every message, for the first listener; a page that connects gets
    // the latest event of every document id emitted so far, and the messages
    // emitted while no page was connected.
    [[nodiscard]] PageBridgeOptions withMessageEvent (const juce::Identifier& eventId) const;

    // Serves the page's documents. The allowed origin, when given, may read
    // the resources from another origin (a development server's page).
    [[nodiscard]] PageBridgeOptions withResourceProvider (ResourceProvider provider,
                                                          std::optional<juce::String> allowedOrigin = {}) const;

    bool isNativeIntegrationEnabled() const;
    const std::vector<std::pair<juce::String, InitialisationValue>>& getInitialisationData() const { return initialisationData; }
    // Moves the initialisation data out, leaving none: its holder lets go of
    // the values as soon as it no longer needs them.
    std::vector<std::pair<juce::String, InitialisationValue>> takeInitialisationData() { return std::exchange (initialisationData, {}); }
    const juce::StringArray& getUserScripts() const { return userScripts; }
    const std::map<juce::String, NativeFunction>& getNativeFunctions() const { return nativeFunctions; }
    // The names of the native functions in the order they were first registered.
    const juce::StringArray& getNativeFunctionNames() const { return nativeFunctionNames; }
    const std::vector<std::pair<juce::String, NativeEventListener>>& getEventListeners() const { return eventListeners; }
    const juce::StringArray& getMessageEventIds() const { return messageEventIds; }
    const ResourceProvider& getResourceProvider() const { return resourceProvider; }
    const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }

private:
    bool integrationEnabled = false;
    std::vector<std::pair<juce::String, InitialisationValue>> initialisationData;
    juce::StringArray userScripts;
    std::map<juce::String, NativeFunction> nativeFunctions;
    juce::StringArray nativeFunctionNames;
    std::vector<std::pair<juce::String, NativeEventListener>> eventListeners;
    juce::StringArray messageEventIds;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
};
