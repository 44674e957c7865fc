#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace veltrix::test
{
// A string literal of a C++ source (a raw string's whole text) or a number,
// with its line.
struct SourceToken
{
    enum Kind { text, rawText, number } kind;
    std::string value;
    int line;
};

// The string literals and numbers of a C++ source, outside comments and
// character literals, in order: what the shared-name tests look for names
// spelled in the sources.
inline std::vector<SourceToken> sourceLiteralsOf (const std::string& source)
{
    std::vector<SourceToken> tokens;
    int line = 1;
    const auto size = source.size();
    std::size_t i = 0;

    const auto isWord = [] (char c) { return std::isalnum ((unsigned char) c) || c == '_'; };
    const auto skipTo = [&] (std::size_t to)
    {
        for (; i < to && i < size; ++i)
            line += source[i] == '\n';
    };

    while (i < size)
    {
        const char c = source[i];

        if (source.compare (i, 2, "//") == 0)
        {
            skipTo (source.find ('\n', i));
        }
        else if (source.compare (i, 2, "/*") == 0)
        {
            const auto end = source.find ("*/", i + 2);
            skipTo (end == std::string::npos ? size : end + 2);
        }
        else if (c == 'R' && i + 1 < size && source[i + 1] == '"' && (i == 0 || ! isWord (source[i - 1]) || std::strchr ("8uUL", source[i - 1]) != nullptr))
        {
            const auto open = source.find ('(', i + 2);
            const auto delimiter = ")" + source.substr (i + 2, open - i - 2) + "\"";
            const auto close = source.find (delimiter, open);
            const int at = line;
            tokens.push_back ({ SourceToken::rawText, source.substr (open + 1, close - open - 1), at });
            skipTo (close + delimiter.size());
        }
        else if (c == '"' || c == '\'')
        {
            std::size_t j = i + 1;
            while (j < size && source[j] != c)
                j += source[j] == '\\' ? 2 : 1;
            if (c == '"')
                tokens.push_back ({ SourceToken::text, source.substr (i + 1, j - i - 1), line });
            skipTo (j + 1);
        }
        else if (std::isdigit ((unsigned char) c) && (i == 0 || ! isWord (source[i - 1])))
        {
            std::size_t j = i;
            while (j < size && (isWord (source[j]) || source[j] == '.' || source[j] == '\''))
                ++j;
            tokens.push_back ({ SourceToken::number, source.substr (i, j - i), line });
            skipTo (j);
        }
        else
        {
            skipTo (i + 1);
        }
    }

    return tokens;
}

// Whether a literal spells the text: as its whole text, or as a quoted name
// inside it (JSON written by hand: "{\"name\":" or, raw, R"({"name":)").
inline bool spells (const SourceToken& token, const std::string& text)
{
    if (token.kind == SourceToken::text)
        return token.value == text || token.value.find ("\\\"" + text + "\\\"") != std::string::npos;

    return token.kind == SourceToken::rawText && token.value.find ("\"" + text + "\"") != std::string::npos;
}
} // namespace veltrix::test
