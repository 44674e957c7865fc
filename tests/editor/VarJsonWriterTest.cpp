/*
 * Checks toJsonText, which writes a juce::var as JSON text: each kind of value against its exact
 * text, acceptance by nlohmann::json, a round trip through its parser, and nesting that goes too
 * deep or loops back on itself being cut to null.
 */
#include "platform/webview/VarJsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace
{
juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object);
}

// A reference-counted object that is not a DynamicObject; it has to come out as null.
class Opaque : public juce::ReferenceCountedObject
{
};
} // namespace

TEST (VarJsonWriter, WritesEveryKindOfValueAsValidJson)
{
    juce::Array<juce::var> list { 1, "two", juce::var() };
    juce::MemoryBlock bytes ("ab", 2);

    // Among the cases: 9007199254740993 is 2^53 + 1, which a double cannot hold, so 64-bit
    // integers must be printed as integers; NaN and infinity become null; control characters below
    // 0x20 are escaped while 0x7f, the slash and non-ASCII text including U+2028 stay as they are;
    // object members keep the order they were set in; binary data and other objects become null.
    const std::vector<std::pair<juce::var, std::string>> cases {
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { true, "true" },
        { false, "false" },
        { 0, "0" },
        { -42, "-42" },
        { juce::var ((juce::int64) 9007199254740993), "9007199254740993" },
        { 0.5, "0.5" },
        { -1.25e-7, "-1.25e-07" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "q\"b\\s/", R"("q\"b\\s/")" },
        { "\n\r\t\b\f\x01\x1f\x7f", R"("\n\r\t\b\f\u0001\u001f)" "\x7f\"" },
        { juce::String::fromUTF8 ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8"), "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8\"" },
        { juce::var (list), R"([1,"two",null])" },
        { juce::var (juce::Array<juce::var>()), "[]" },
        { objectWith ({ { "b", 1 }, { "a", "x" }, { "n", juce::var() } }), R"({"b":1,"a":"x","n":null})" },
        { objectWith ({}), "{}" },
        { juce::var (bytes), "null" },
        { juce::var (new Opaque()), "null" },
    };

    for (const auto& [value, expected] : cases)
    {
        const auto text = toJsonText (value);
        EXPECT_EQ (text, expected);
        EXPECT_TRUE (nlohmann::json::accept (text)) << text;
        EXPECT_EQ (text.find_first_of ("\n\r"), std::string::npos) << "an event line must hold the whole text";
    }
}

TEST (VarJsonWriter, TextRoundTripsThroughAJsonParser)
{
    std::string every;

    // Starts at 1 since a zero byte would end the text once it is a juce::String.
    for (int c = 1; c < 128; ++c)
        every += static_cast<char> (c);

    every += "\xc3\xa9\xf0\x9f\x98\x80";
    const auto text = toJsonText (juce::String::fromUTF8 (every.data(), (int) every.size()));
    EXPECT_EQ (nlohmann::json::parse (text).get<std::string>(), every);
}

TEST (VarJsonWriter, NestingBeyondTheLimitIsCutToNull)
{
    juce::var deepest (1);

    // The 1 ends up maxJsonDepth + 10 levels deep, beyond the limit, so it must be replaced by
    // null.
    for (int i = 0; i < maxJsonDepth + 10; ++i)
        deepest = juce::var (juce::Array<juce::var> { deepest });

    const auto text = toJsonText (deepest);
    const auto parsed = nlohmann::json::parse (text);
    EXPECT_EQ (text.find ('1'), std::string::npos);
    EXPECT_NE (text.find ("null"), std::string::npos);

    // A cycle (an object holding itself) ends the same way instead of recursing forever.
    auto* object = new juce::DynamicObject();
    juce::var cyclic (object);
    object->setProperty ("self", cyclic);
    EXPECT_TRUE (nlohmann::json::accept (toJsonText (cyclic)));
    object->clear(); // break the cycle so the object is freed
}
