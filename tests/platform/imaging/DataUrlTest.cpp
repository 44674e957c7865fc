#include <gtest/gtest.h>

#include "platform/imaging/DataUrl.h"

#include <string>

TEST (StripDataUrlHeader, TableOfCases)
{
    struct Case
    {
        std::string input, expected;
    };

    const Case cases[] = {
        { "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", "iVBORw0KGgoAAAANSUhEUg==" },
        { "data:image/jpeg;base64,/9j/4AAQSkZJRg==", "/9j/4AAQSkZJRg==" },
        { "data:image/gif;base64,R0lGODlh", "R0lGODlh" },
        { "data:text/plain,hello", "hello" },                 // no ";base64": dropped alike
        { "anything at all,QUJD", "QUJD" },                  // not examined
        { ",QUJD", "QUJD" },
        { "data:image/png;base64,", "" },                    // comma as the last character
        { ",", "" },
        { "", "" },
        { "no comma here", "" },
        { "iVBORw0KGgoAAAANSUhEUg==", "" },                  // bare Base64 has no header to cut
        { "data:image/png;base64,QU,JD", "QU,JD" },          // only the first comma counts
        { "a,b,c,", "b,c," },
        { "data:image/png;base64,line\nbreak", "line\nbreak" }, // the payload is passed on as it is
    };

    for (const auto& c : cases)
        EXPECT_EQ (stripDataUrlHeader (c.input), c.expected) << "input: " << c.input;
}

TEST (StripDataUrlHeader, EightBitTextWithZeroBytes)
{
    const std::string input ("da\0ta:\xff\xfe,pay\0load", 17);
    EXPECT_EQ (stripDataUrlHeader (input), std::string ("pay\0load", 8));
}

TEST (StripDataUrlHeader, LargePayload)
{
    const std::string payload (20 * 1024 * 1024, 'A');
    EXPECT_EQ (stripDataUrlHeader ("data:image/jpeg;base64," + payload), payload);
}
