/*
 * Checks how injectIntoHtml places a script tag in a page and which MIME types isHtmlMimeType
 * accepts as HTML. The tag goes after the head start tag when there is one, else after the html
 * start tag, else after the doctype, else at the very front.
 */
#include "platform/webview/HtmlScriptInjection.h"

#include <gtest/gtest.h>

TEST (HtmlScriptInjection, PutsTheMarkupBeforeEveryScriptOfThePage)
{
    const std::string tag = "<script src=\"/s/b.js\"></script>";

    // Each pair is an input and its expected result. Quoted attribute values that hold '>' and a
    // head tag inside a comment do not move the tag, and neither does <header>. Leading raw bytes
    // stay ahead of the tag. An unterminated "<head" counts as no tag.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "<!doctype html><html><head><script>x</script></head></html>",
          "<!doctype html><html><head>" + tag + "<script>x</script></head></html>" },
        { "<HTML><HEAD lang=\"en\">", "<HTML><HEAD lang=\"en\">" + tag },
        { "<head data-x=\"a>b\"><meta>", "<head data-x=\"a>b\">" + tag + "<meta>" },
        { "<!-- <head> --><head></head>", "<!-- <head> --><head>" + tag + "</head>" },
        { "<html><body><header>h</header></body></html>", "<html>" + tag + "<body><header>h</header></body></html>" },
        { "<!DOCTYPE html>\n<script>x</script>", "<!DOCTYPE html>" + tag + "\n<script>x</script>" },
        { "<p>fragment</p>", tag + "<p>fragment</p>" },
        { "\xEF\xBB\xBF<p>x</p>", "\xEF\xBB\xBF" + tag + "<p>x</p>" },
        { "", tag },
        { "<head", tag + "<head" },
    };

    for (const auto& [html, expected] : cases)
        EXPECT_EQ (injectIntoHtml (html, tag), expected) << html;
}

TEST (HtmlScriptInjection, RecognisesHtmlMimeTypes)
{
    // Matching ignores case, parameters after ';' and surrounding spaces, but the type itself must
    // be exactly text/html, so xhtml and "htmlx" fail.
    for (const auto* type : { "text/html", "TEXT/HTML", "text/html; charset=utf-8", " text/html ;x=y" })
        EXPECT_TRUE (isHtmlMimeType (type)) << type;

    for (const auto* type : { "", "text/plain", "application/xhtml+xml", "text/htmlx", "text/javascript" })
        EXPECT_FALSE (isHtmlMimeType (type)) << type;
}
