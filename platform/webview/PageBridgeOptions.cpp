/*
 * Every with… step copies the options, changes the copy and returns it, leaving the object it was
 * called on as it was, so a chain of calls builds one value step by step.
 */
#include "platform/webview/PageBridgeOptions.h"

PageBridgeOptions PageBridgeOptions::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.integrationEnabled = enabled;
    return copy;
}

PageBridgeOptions PageBridgeOptions::withInitialisationData (const juce::String& key, const juce::var& value) const
{
    // A plain value is wrapped in a promise that is already set, so it takes the same path as a
    // value still being made; its whenLate is the value itself, so even a timeout hands the page
    // the same value.
    std::promise<juce::var> ready;
    ready.set_value (value);
    return withInitialisationData (key, ready.get_future().share(), value);
}

PageBridgeOptions PageBridgeOptions::withInitialisationData (const juce::String& key, std::shared_future<juce::var> value,
                                                             const juce::var& whenLate) const
{
    auto copy = *this;
    // Values are appended, never replaced: two calls under one key give the page an array of both,
    // in call order.
    copy.initialisationData.emplace_back (key, InitialisationValue { std::move (value), whenLate });
    return copy;
}

PageBridgeOptions PageBridgeOptions::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (juce::String (script));
    return copy;
}

PageBridgeOptions PageBridgeOptions::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    // Assigning into the map replaces an earlier function of the same name, while
    // addIfNotAlreadyThere leaves the name at its first position, so the order of names stays that
    // of first registration.
    copy.nativeFunctions[name.toString()] = std::move (function);
    copy.nativeFunctionNames.addIfNotAlreadyThere (name.toString());
    return copy;
}

PageBridgeOptions PageBridgeOptions::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    // Listeners are appended without a check, so one event id may have several.
    copy.eventListeners.emplace_back (eventId.toString(), std::move (listener));
    return copy;
}

PageBridgeOptions PageBridgeOptions::withMessageEvent (const juce::Identifier& eventId) const
{
    auto copy = *this;
    copy.messageEventIds.addIfNotAlreadyThere (eventId.toString());
    return copy;
}

PageBridgeOptions PageBridgeOptions::withResourceProvider (ResourceProvider provider,
                                                           std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    // Leaving out the origin clears one set by an earlier call.
    copy.allowedOrigin = std::move (origin);
    return copy;
}

bool PageBridgeOptions::isNativeIntegrationEnabled() const
{
    // Any native function or event listener turns integration on, so withNativeIntegrationEnabled
    // (false) cannot turn it off while either exists.
    return integrationEnabled || ! nativeFunctions.empty() || ! eventListeners.empty();
}
