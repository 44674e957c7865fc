/*
 * Checks findMarkupTagEnd against a table of texts: it should return the index of the '>' closing
 * the tag that begins at tagStart, passing over any '>' inside single- or double-quoted values, or
 * npos when the text ends first.
 */
#include "platform/markup/MarkupTagEnd.h"

#include <gtest/gtest.h>

TEST (MarkupTagEnd, FindsTheClosingBracketOutsideQuotedValues)
{
    constexpr auto none = std::string_view::npos;

    const struct
    {
        const char* name;
        std::string_view text;
        std::size_t tagStart;
        // An index into the whole text, not counted from tagStart: "text <p>" from 5 gives 7.
        std::size_t expected;
    } cases[] = {
        { "plain tag", "<head>", 0, 5 },
        { "self-closing", "<a b=\"1\"/>", 0, 9 },
        { "'>' in double quotes", "<a t=\"x>y\">z", 0, 10 },
        { "'>' in single quotes", "<a t='x>y'>", 0, 10 },
        { "other quote inside quotes", "<a t=\"it's\" u='say \"hi\"'>", 0, 24 },
        { "tag further on", "text <p>", 5, 7 },
        { "an earlier tag is not looked at", "<a><b c='>'>", 3, 11 },
        { "never closes", "<a b=1", 0, none },
        { "quote never closes", "<a b=\"x>", 0, none },
        { "empty text", "", 0, none },
        { "start at the end", "<a>", 3, none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findMarkupTagEnd (c.text, c.tagStart), c.expected) << c.name;
}
