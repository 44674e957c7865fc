/*
 * Scans forward from tagStart, remembering the open quote character; only a '>' outside quotes
 * ends the tag, so an unclosed quote runs to npos.
 */
#include "platform/markup/MarkupTagEnd.h"

std::size_t findMarkupTagEnd (std::string_view text, std::size_t tagStart) noexcept
{
    char quote = 0;

    for (std::size_t i = tagStart; i < text.size(); ++i)
    {
        const char c = text[i];

        if (quote != 0)
        {
            // Only the same quote character closes it, so an apostrophe inside double quotes stays
            // literal.
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            return i;
        }
    }

    return std::string_view::npos;
}
