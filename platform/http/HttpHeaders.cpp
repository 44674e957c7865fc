/*
 * Keeps header fields as an ordered vector of name/value pairs and finds them by linear scan.
 * Names are compared through namesMatch, which folds only the ASCII letters A to Z, so any other
 * byte must match exactly.
 */
#include "platform/http/HttpHeaders.h"

#include <algorithm>

namespace
{
char lowerAscii (char c)
{
    // Independent of locale; bytes outside A to Z pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
}
} // namespace

bool HttpHeaders::namesMatch (std::string_view a, std::string_view b)
{
    // Folding keeps one byte per byte, so names of different lengths can never match.
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii (a[i]) != lowerAscii (b[i]))
            return false;

    return true;
}

void HttpHeaders::add (std::string name, std::string value)
{
    fields.emplace_back (std::move (name), std::move (value));
}

void HttpHeaders::set (const std::string& name, std::string value)
{
    // Removing first puts the single remaining field at the end, not where the old one stood.
    remove (name);
    fields.emplace_back (name, std::move (value));
}

void HttpHeaders::remove (std::string_view name)
{
    // The erase-remove idiom keeps the other fields in their order.
    fields.erase (std::remove_if (fields.begin(), fields.end(),
                                  [name] (const Field& f) { return namesMatch (f.first, name); }),
                  fields.end());
}

const std::string* HttpHeaders::find (std::string_view name) const
{
    for (const auto& f : fields)
        if (namesMatch (f.first, name))
            return &f.second;

    return nullptr;
}

std::string HttpHeaders::get (std::string_view name, const std::string& fallback) const
{
    const auto* value = find (name);
    // A field that is present with an empty value yields that empty value, not the fallback.
    return value != nullptr ? *value : fallback;
}

std::vector<std::string> HttpHeaders::getAll (std::string_view name) const
{
    std::vector<std::string> values;

    for (const auto& f : fields)
        if (namesMatch (f.first, name))
            values.push_back (f.second);

    return values;
}
