/*
 * Checks toJsonText, which writes a framework var as JSON in a compact single-line layout or a
 * multi-line layout, against exact expected text and against the nlohmann parser. The cases cover
 * each value kind, string escaping, number text, nesting cut to null at maxJsonDepth,
 * self-referring objects, and agreement with juce::JSON::toString wherever the flag says that
 * writer gives valid JSON.
 */
#include "platform/webview/VarJsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace
{
// Properties are set in the order given, and the expected texts rely on that order being kept, so
// "b" is written before "a".
juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object);
}

// A reference-counted object of no other known kind; the last case expects it written as null.
class Opaque : public juce::ReferenceCountedObject
{
};
} // namespace

TEST (VarJsonWriter, WritesEveryKindOfValueAsValidJson)
{
    juce::Array<juce::var> list { 1, "two", juce::var() };
    juce::MemoryBlock bytes ("ab", 2);

    // 9007199254740993 is 2^53+1, which a double cannot hold, so the integer must be printed
    // exactly; NaN and infinity have no JSON form and become null; codes below 0x20 are escaped
    // while 0x7f and multibyte UTF-8 are written raw.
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
        // A message travels as one line, so the text must hold no raw line break.
        EXPECT_EQ (text.find_first_of ("\n\r"), std::string::npos) << "an event line must hold the whole text";
    }
}

TEST (VarJsonWriter, TextRoundTripsThroughAJsonParser)
{
    std::string every;

    // Every ASCII code except NUL, so each escape rule is exercised in one string.
    for (int c = 1; c < 128; ++c)
        every += static_cast<char> (c);

    every += "\xc3\xa9\xf0\x9f\x98\x80";
    const auto text = toJsonText (juce::String::fromUTF8 (every.data(), (int) every.size()));
    EXPECT_EQ (nlohmann::json::parse (text).get<std::string>(), every);
}

TEST (VarJsonWriter, NestingBeyondTheLimitIsCutToNull)
{
    juce::var deepest (1);

    // Wrapping 1 in maxJsonDepth + 10 arrays puts it past the limit, so its absence from the text
    // shows the cut.
    for (int i = 0; i < maxJsonDepth + 10; ++i)
        deepest = juce::var (juce::Array<juce::var> { deepest });

    const auto text = toJsonText (deepest);
    // parse throws on invalid text, which fails the test.
    const auto parsed = nlohmann::json::parse (text);
    EXPECT_EQ (text.find ('1'), std::string::npos);
    EXPECT_NE (text.find ("null"), std::string::npos);

    // A cycle (an object holding itself) ends the same way instead of recursing forever.
    auto* object = new juce::DynamicObject();
    juce::var cyclic (object);
    object->setProperty ("self", cyclic);
    // "self" refers back to the same object, so only the depth limit stops the writer.
    EXPECT_TRUE (nlohmann::json::accept (toJsonText (cyclic)));
    object->clear(); // break the cycle so the object is freed
}

// The one writer serves the page (compact) and the web service's request
// bodies (the framework's multi-line layout). Each layout keeps what its reader
// was given before: the compact text's shortest numbers and single line, the
// body's line ends, indentation, ": " and the framework's number text. Where
// the framework's own writer writes valid JSON, the multi-line text is exactly
// its text.
TEST (VarJsonWriter, EachLayoutWritesWhatItsReaderExpects)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("title", "T");
    inner->setProperty ("empty", juce::var (new juce::DynamicObject()));
    const auto nested = objectWith ({ { "id", "p1" }, { "project", juce::var (inner) },
                                      { "list", juce::Array<juce::var> { 1, juce::Array<juce::var> {}, 2.5 } } });

    struct Case
    {
        juce::var value;
        std::string compact, multiLine;
        bool frameworkWritesIt;   // valid JSON from juce::JSON::toString as well
    };

    // The multi-line layout keeps the framework's number text, 1.0 and 1.234567e6 where compact
    // writes 1 and 1234567; an empty object spans two lines but an empty array stays [].
    const std::vector<Case> cases {
        { 1.0, "1", "1.0", true },
        { 2.5, "2.5", "2.5", true },
        { -0.1, "-0.1", "-0.1", true },
        { 1234567.0, "1234567", "1.234567e6", true },
        { 0.3333333333333333, "0.3333333333333333", "0.3333333333333333", true },
        { std::numeric_limits<double>::infinity(), "null", "null", false },
        { juce::var ((juce::int64) 9007199254740993), "9007199254740993", "9007199254740993", true },
        { "q\"b\\\n\t\x01", R"("q\"b\\\n\t\u0001")", R"("q\"b\\\n\t\u0001")", true },
        { juce::String::fromUTF8 ("Caf\xc3\xa9"), "\"Caf\xc3\xa9\"", "\"Caf\xc3\xa9\"", false },
        { objectWith ({}), "{}", "{\r\n}", true },
        { juce::var (juce::Array<juce::var>()), "[]", "[]", true },
        { juce::var (juce::Array<juce::var> { true, juce::var() }), "[true,null]", "[\r\n  true,\r\n  null\r\n]", true },
        { nested,
          R"({"id":"p1","project":{"title":"T","empty":{}},"list":[1,[],2.5]})",
          "{\r\n"
          "  \"id\": \"p1\",\r\n"
          "  \"project\": {\r\n"
          "    \"title\": \"T\",\r\n"
          "    \"empty\": {\r\n"
          "    }\r\n"
          "  },\r\n"
          "  \"list\": [\r\n"
          "    1,\r\n"
          "    [],\r\n"
          "    2.5\r\n"
          "  ]\r\n"
          "}",
          true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (toJsonText (c.value), c.compact);
        EXPECT_EQ (toJsonText (c.value, JsonLayout::multiLine), c.multiLine);
        EXPECT_TRUE (nlohmann::json::accept (c.multiLine)) << c.multiLine;

        // The cases whose flag is false, infinity and the accented string, are checked only
        // against their expected text.
        if (c.frameworkWritesIt)
            EXPECT_EQ (toJsonText (c.value, JsonLayout::multiLine), juce::JSON::toString (c.value).toStdString());
    }

    // An object held by value writes as the same object in a var.
    EXPECT_EQ (toJsonText (*nested.getDynamicObject(), JsonLayout::multiLine), cases.back().multiLine);
    EXPECT_EQ (toJsonText (*nested.getDynamicObject()), cases.back().compact);
}

TEST (VarJsonWriter, TheMultiLineLayoutCutsDeepNestingToNullToo)
{
    auto* object = new juce::DynamicObject();
    juce::var cyclic (object);
    object->setProperty ("self", cyclic);
    // The chain of "self" properties is cut at the depth limit, where a null takes the place of
    // the object.
    const auto text = toJsonText (*object, JsonLayout::multiLine);
    object->clear(); // break the cycle so the object is freed

    EXPECT_TRUE (nlohmann::json::accept (text));
    EXPECT_NE (text.find ("\"self\": null"), std::string::npos);
}
