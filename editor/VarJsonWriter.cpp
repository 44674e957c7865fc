/*
 * Writes a juce::var as compact JSON by appending to a std::string. Strings are escaped byte by
 * byte, and numbers get the shortest text that reads back the same. Arrays and objects recurse
 * with a depth counter, and anything with no JSON form becomes null.
 */
#include "editor/VarJsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
bool needsEscape (unsigned char c)
{
    // Bytes 0x80 and above pass through, so UTF-8 sequences are copied untouched; 0x7f is not
    // escaped either.
    return c < 0x20 || c == '"' || c == '\\';
}

void appendEscaped (std::string& out, unsigned char c)
{
    switch (c)
    {
        case '"':  out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }

    static constexpr char hex[] = "0123456789abcdef";
    const char escaped[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
    out.append (escaped, sizeof (escaped));
}

void appendUtf8String (std::string& out, const char* text, std::size_t size)
{
    out.reserve (out.size() + size + 2);
    out += '"';

    std::size_t runStart = 0;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);

        if (! needsEscape (c))
            continue;

        // Runs without escapes are copied in one append: for a"b it copies a, writes \" and
        // resumes at b.
        out.append (text + runStart, i - runStart);
        appendEscaped (out, c);
        runStart = i + 1;
    }

    out.append (text + runStart, size - runStart);
    out += '"';
}

void appendNumber (std::string& out, double value)
{
    // JSON has no NaN or infinity, so those values become null.
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    std::array<char, 32> buffer {};
    // to_chars with no format gives the shortest text that reads back as the same double, and 32
    // bytes hold any such text.
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value);
    out.append (buffer.data(), static_cast<std::size_t> (result.ptr - buffer.data()));
}

void appendValue (std::string& out, const juce::var& value, int depth)
{
    // Past maxJsonDepth a value is cut to null, which bounds the recursion on deeply nested or
    // self-referencing objects.
    if (depth > maxJsonDepth)
    {
        out += "null";
        return;
    }

    if (value.isString())
    {
        appendJsonString (out, value.toString());
    }
    else if (value.isBool())
    {
        out += static_cast<bool> (value) ? "true" : "false";
    }
    else if (value.isInt() || value.isInt64())
    {
        // int and int64 values are written exactly, never through a double.
        out += std::to_string (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        appendNumber (out, static_cast<double> (value));
    }
    else if (const auto* array = value.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';

            appendValue (out, array->getReference (i), depth + 1);
        }

        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        const auto& properties = object->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out += ',';

            appendJsonString (out, properties.getName (i).toString());
            out += ':';
            appendValue (out, properties.getValueAt (i), depth + 1);
        }

        out += '}';
    }
    else
    {
        // Any other kind, such as void or a method, becomes null.
        out += "null";
    }
}
} // namespace

void appendJsonString (std::string& out, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    // The length comes from strlen, so the text ends at the UTF-8 form's terminating zero.
    appendUtf8String (out, utf8, std::strlen (utf8));
}

void appendJsonText (std::string& out, const juce::var& value)
{
    appendValue (out, value, 0);
}

std::string toJsonText (const juce::var& value)
{
    std::string out;
    appendJsonText (out, value);
    return out;
}
