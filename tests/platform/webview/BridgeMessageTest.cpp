/*
 * Checks BridgeMessage::parse, which accepts only a JSON object with a non-empty string eventId
 * and yields that id plus the payload, or null when there is none. It rejects everything else,
 * including bad or overlong UTF-8, surrogates and trailing bytes. It also checks
 * jsonNestingWithin, which measures bracket depth while skipping string contents, and the depth
 * limit parse accepts.
 */
#include "platform/webview/BridgeMessage.h"

#include <gtest/gtest.h>

TEST (BridgeMessage, ReadsWhatThePagePostsAndRefusesEverythingElse)
{
    struct Case
    {
        std::string text;
        bool accepted;
        const char* eventId;
        const char* payloadJson;
    };

    // The last case is built with an explicit length of 16 so the NUL after the object stays in
    // the text; a plain C string would end there.
    const std::vector<Case> cases {
        { R"({"eventId":"__juce__invoke","payload":{"name":"f","params":[1,"a"],"resultId":0}})", true, "__juce__invoke",
          R"({"name": "f", "params": [1, "a"], "resultId": 0})" },
        { R"({"eventId":"e"})", true, "e", "null" },
        { R"( { "payload" : "x" , "eventId" : "e" } )", true, "e", R"("x")" },
        { R"({"eventId":"\u00e9v\n"})", true, "\xc3\xa9v\n", "null" },
        { "", false, nullptr, nullptr },
        { "null", false, nullptr, nullptr },
        { R"("text")", false, nullptr, nullptr },
        { R"([{"eventId":"e"}])", false, nullptr, nullptr },
        { R"({"eventId":1})", false, nullptr, nullptr },
        { R"({"eventId":""})", false, nullptr, nullptr },
        { R"({"eventId":null})", false, nullptr, nullptr },
        { R"({"eventId":"e")", false, nullptr, nullptr },
        { "{\"eventId\":\"e\xc3\"}", false, nullptr, nullptr },
        { "{\"eventId\":\"e\xc0\xaf\"}", false, nullptr, nullptr },        // overlong "/"
        { "{\"eventId\":\"e\xed\xa0\x80\"}", false, nullptr, nullptr },    // a surrogate
        { std::string ("{\"eventId\":\"e\"}\0", 16), false, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto message = BridgeMessage::parse (c.text);
        ASSERT_EQ (message.has_value(), c.accepted) << c.text;

        if (! c.accepted)
            continue;

        EXPECT_EQ (message->eventId, juce::String::fromUTF8 (c.eventId)) << c.text;
        // JSON::toString with the one-line flag puts ": " and ", " between items, which is why the
        // expected payloads are spaced that way.
        EXPECT_EQ (juce::JSON::toString (message->payload, true), c.payloadJson) << c.text;
    }
}

TEST (BridgeMessage, NestingIsMeasuredOutsideStringsOnly)
{
    struct Case
    {
        std::string text;
        int limit;
        bool within;
    };

    // Brackets inside strings, even after an escaped quote, are ignored, sibling arrays do not add
    // up, and unbalanced closing brackets do not push the depth over the limit.
    const std::vector<Case> cases {
        { "[[1]]", 2, true },
        { "[[[1]]]", 2, false },
        { R"({"a":{"b":{}}})", 3, true },
        { R"({"a":{"b":{}}})", 2, false },
        { R"(["[[[[[[", "\"[[[[["])", 1, true },
        { R"([1],[2],[3])", 1, true },
        { "]]]]][", 1, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonNestingWithin (c.text, c.limit), c.within) << c.text;

    // A payload nested 300 deep fails at a limit of 256 and passes at 400, so parse applies its
    // limit argument.
    const auto deep = R"({"eventId":"e","payload":)" + std::string (300, '[') + std::string (300, ']') + "}";
    EXPECT_FALSE (BridgeMessage::parse (deep, 256).has_value());
    EXPECT_TRUE (BridgeMessage::parse (deep, 400).has_value());
}
