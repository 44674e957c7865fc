#pragma once

#include <juce_core/juce_core.h>

#include "platform/webview/JsonNesting.h"

#include <optional>
#include <string_view>

// One message a page posts to the plug-in: the JSON text
// {"eventId": "...", "payload": ...} that window.__JUCE__.postMessage carries.
struct BridgeMessage
{
    juce::String eventId;
    juce::var payload; // void when the message has none

    // Reads a message: UTF-8 text without NUL bytes, nested no deeper than
    // maxDepth, a JSON object whose "eventId" is a non-empty string. Anything
    // else gives no message. Never throws; parsing is not recursive beyond
    // maxDepth, so hostile nesting cannot exhaust the stack.
    static std::optional<BridgeMessage> parse (std::string_view text, int maxDepth = 256);
};
