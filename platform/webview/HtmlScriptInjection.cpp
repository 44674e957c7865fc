/*
 * Finds where markup should go in an HTML text and splices it in: injectIntoHtml tries the end of
 * the opening head tag, then the opening html tag, then the end of a leading doctype, and
 * otherwise the position after a byte-order mark. The tag search walks each '<' in turn, jumping
 * over comments, and matches a name only when a tag-name terminator follows it.
 */
#include "platform/webview/HtmlScriptInjection.h"

#include "platform/markup/MarkupTagEnd.h"

#include <cctype>
#include <optional>

namespace
{
bool startsWithIgnoringCase (std::string_view text, std::size_t at, std::string_view prefix)
{
    // Callers pass at no greater than the size, so this is the number of bytes left; checking it
    // first keeps the loop below from reading past the end.
    if (text.size() - at < prefix.size())
        return false;

    // Only the text is lowered, so prefix must already be lowercase, as every caller's is.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (text[at + i])) != prefix[i])
            return false;

    return true;
}

bool endsTagName (std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return false;

    const char c = text[at];
    // In "<header>" the character after "<head" is 'e', so a header tag is never taken for head.
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where the opening tag of the element named 'name' ends, outside comments.
std::optional<std::size_t> findOpeningTagEnd (std::string_view html, std::string_view name)
{
    std::size_t i = 0;

    while ((i = html.find ('<', i)) != std::string_view::npos)
    {
        // An unterminated comment ends the search with no position, so injectIntoHtml moves on to
        // its next fallback.
        if (html.compare (i, 4, "<!--") == 0)
        {
            const auto close = html.find ("-->", i + 4);

            if (close == std::string_view::npos)
                return std::nullopt;

            i = close + 3;
            continue;
        }

        if (startsWithIgnoringCase (html, i + 1, name) && endsTagName (html, i + 1 + name.size()))
        {
            const auto close = findMarkupTagEnd (html, i);

            if (close == std::string_view::npos)
                return std::nullopt;

            return close + 1;
        }

        ++i;
    }

    return std::nullopt;
}

std::size_t afterByteOrderMark (std::string_view html)
{
    return html.compare (0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

std::optional<std::size_t> findDoctypeEnd (std::string_view html)
{
    auto i = afterByteOrderMark (html);

    while (i < html.size() && std::isspace (static_cast<unsigned char> (html[i])))
        ++i;

    if (! startsWithIgnoringCase (html, i, "<!doctype"))
        return std::nullopt;

    const auto close = html.find ('>', i);

    if (close == std::string_view::npos)
        return std::nullopt;

    return close + 1;
}
} // namespace

bool isHtmlMimeType (const juce::String& mimeType)
{
    return mimeType.upToFirstOccurrenceOf (";", false, false).trim().equalsIgnoreCase ("text/html");
}

std::string injectIntoHtml (std::string_view html, std::string_view markup)
{
    auto at = findOpeningTagEnd (html, "head");

    if (! at.has_value())
        at = findOpeningTagEnd (html, "html");

    if (! at.has_value())
        at = findDoctypeEnd (html);

    const auto position = at.value_or (afterByteOrderMark (html));

    std::string result;
    result.reserve (html.size() + markup.size());
    result.append (html.substr (0, position));
    result.append (markup);
    result.append (html.substr (position));
    return result;
}
