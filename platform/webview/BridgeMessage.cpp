/*
 * Turns one posted text into a BridgeMessage. The cheap checks come first: empty or oversized
 * text, NUL bytes, invalid UTF-8 and deep nesting. Only then does juce::JSON parse it, and the
 * result must be an object with a non-empty string eventId.
 */
#include "platform/webview/BridgeMessage.h"

#include "platform/imaging/Utf8Validation.h"
#include "platform/webview/PageBridgeContract.h"

#include <cstring>

std::optional<BridgeMessage> BridgeMessage::parse (std::string_view text, int maxDepth)
{
    // The int limit matters because the length is cast to int for juce::String::fromUTF8 below.
    if (text.empty() || text.size() > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return std::nullopt;

    if (std::memchr (text.data(), 0, text.size()) != nullptr)
        return std::nullopt;

    if (! isValidUtf8 (text.data(), text.size()))
        return std::nullopt;

    if (! jsonNestingWithin (text, maxDepth))
        return std::nullopt;

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), parsed).failed())
        return std::nullopt;

    if (parsed.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto eventId = parsed.getProperty (PageBridgeContract::Message::eventId, {});

    if (! eventId.isString() || eventId.toString().isEmpty())
        return std::nullopt;

    return BridgeMessage { eventId.toString(), parsed.getProperty (PageBridgeContract::Message::payload, {}) };
}
