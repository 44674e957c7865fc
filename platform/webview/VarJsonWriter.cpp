/*
 * Writes juce::var values as JSON into a std::string, either compact or as multi-line text with
 * CRLF line ends and two spaces per level. appendValue picks a writer by the value's kind and
 * recurses through arrays and objects, passing the depth down, and writes null beyond
 * maxJsonDepth. Strings go through a two-pass escaper driven by a width table built at compile
 * time. The public functions only choose the starting point: a var, a string or a bare object.
 */
#include "platform/webview/VarJsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
// How many bytes each byte takes inside a JSON string: 1, 2 ("\n", "\""...)
// or 6 ("\u001f").
struct EscapeTable
{
    // Indexed by the byte's unsigned value, so every byte 0 to 255 has an entry.
    unsigned char width[256];

    constexpr EscapeTable() : width()
    {
        for (int c = 0; c < 256; ++c)
            width[c] = 1;

        for (int c = 0; c < 0x20; ++c)
            width[c] = 6;

        // Runs after the control bytes, so \b, \f, \n, \r and \t drop from 6 to 2. Bytes from 0x80
        // keep width 1: UTF-8 sequences are copied as they are.
        for (const int c : { '"', '\\', '\b', '\f', '\n', '\r', '\t' })
            width[c] = 2;
    }
};

constexpr EscapeTable escapes;

// Two passes over the text: one to size the result, one to write it through a
// pointer, so that tens of megabytes cost two quick scans and one allocation.
void appendUtf8String (std::string& out, const char* text, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    std::size_t escapedSize = 0;

    // First pass: the escaped length. For a"b it is 1 + 2 + 1 = 4.
    for (std::size_t i = 0; i < size; ++i)
        escapedSize += escapes.width[bytes[i]];

    const auto begin = out.size();
    // The reserve adds slack so the caller's next appends seldom reallocate; the resize adds 2 for
    // the quotes, and the pointer then writes exactly escapedSize bytes between them.
    out.reserve (begin + escapedSize + 64); // room for what usually follows
    out.resize (begin + escapedSize + 2);
    char* write = out.data() + begin;
    *write++ = '"';

    // Equal sizes mean no byte needs escaping, so one memcpy copies the text.
    if (escapedSize == size)
    {
        std::memcpy (write, text, size);
        write += size;
    }
    else
    {
        static constexpr char hex[] = "0123456789abcdef";

        for (std::size_t i = 0; i < size; ++i)
        {
            const auto c = bytes[i];

            if (escapes.width[c] == 1)
            {
                *write++ = static_cast<char> (c);
                continue;
            }

            *write++ = '\\';

            switch (c)
            {
                case '"':  *write++ = '"'; break;
                case '\\': *write++ = '\\'; break;
                case '\b': *write++ = 'b'; break;
                case '\f': *write++ = 'f'; break;
                case '\n': *write++ = 'n'; break;
                case '\r': *write++ = 'r'; break;
                case '\t': *write++ = 't'; break;
                default:
                    *write++ = 'u';
                    *write++ = '0';
                    *write++ = '0';
                    *write++ = hex[c >> 4];
                    *write++ = hex[c & 0xf];
                    break;
            }
        }
    }

    *write = '"';
}

void appendNumber (std::string& out, double value, JsonLayout layout)
{
    // NaN and the infinities have no JSON form and are written as null.
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    // Multi-line text takes juce's own number formatting; compact text uses std::to_chars, whose
    // shortest form reads back as the same double and fits the 32-byte buffer.
    if (layout == JsonLayout::multiLine)
    {
        out += juce::var (value).toString().toStdString();
        return;
    }

    std::array<char, 32> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value);
    out.append (buffer.data(), static_cast<std::size_t> (result.ptr - buffer.data()));
}

constexpr const char* lineEnd = "\r\n";
constexpr int indentPerLevel = 2;

void appendIndent (std::string& out, int depth)
{
    // Depth 3 gives 6 spaces.
    out.append (static_cast<std::size_t> (depth * indentPerLevel), ' ');
}

void appendValue (std::string& out, const juce::var& value, int depth, JsonLayout layout);

void appendArray (std::string& out, const juce::Array<juce::var>& array, int depth, JsonLayout layout)
{
    const bool multiLine = layout == JsonLayout::multiLine;
    out += '[';

    for (int i = 0; i < array.size(); ++i)
    {
        // A comma comes before every element but the first; in multi-line text the line break and
        // indent follow it.
        if (i > 0)
            out += ',';

        if (multiLine)
        {
            out += lineEnd;
            appendIndent (out, depth + 1);
        }

        appendValue (out, array.getReference (i), depth + 1, layout);
    }

    // An empty array stays "[]"; otherwise the closing bracket goes on a line of its own at the
    // array's own depth.
    if (multiLine && ! array.isEmpty())
    {
        out += lineEnd;
        appendIndent (out, depth);
    }

    out += ']';
}

void appendObject (std::string& out, const juce::DynamicObject& object, int depth, JsonLayout layout)
{
    const bool multiLine = layout == JsonLayout::multiLine;
    // Properties are written in the order they are stored.
    const auto& properties = const_cast<juce::DynamicObject&> (object).getProperties();
    out += '{';

    for (int i = 0; i < properties.size(); ++i)
    {
        if (i > 0)
            out += ',';

        if (multiLine)
        {
            out += lineEnd;
            appendIndent (out, depth + 1);
        }

        appendJsonString (out, properties.getName (i).toString());
        out += multiLine ? ": " : ":";
        appendValue (out, properties.getValueAt (i), depth + 1, layout);
    }

    if (multiLine)
    {
        out += lineEnd;
        appendIndent (out, depth);
    }

    out += '}';
}

void appendValue (std::string& out, const juce::var& value, int depth, JsonLayout layout)
{
    // Past maxJsonDepth a value becomes null rather than being descended into, which bounds the
    // recursion on deeply nested values. Integers of either width are written exactly, and any
    // kind not handled here becomes null.
    if (depth > maxJsonDepth)
        out += "null";
    else if (value.isString())
        appendJsonString (out, value.toString());
    else if (value.isBool())
        out += static_cast<bool> (value) ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        out += std::to_string (static_cast<juce::int64> (value));
    else if (value.isDouble())
        appendNumber (out, static_cast<double> (value), layout);
    else if (const auto* array = value.getArray())
        appendArray (out, *array, depth, layout);
    else if (const auto* object = value.getDynamicObject())
        appendObject (out, *object, depth, layout);
    else
        out += "null";
}
} // namespace

void appendJsonString (std::string& out, const juce::String& text)
{
    // The length comes from strlen over the UTF-8 form.
    const auto* utf8 = text.toRawUTF8();
    appendUtf8String (out, utf8, std::strlen (utf8));
}

void appendJsonText (std::string& out, const juce::var& value, JsonLayout layout)
{
    // Writing starts at depth 0, so maxJsonDepth counts from this value.
    appendValue (out, value, 0, layout);
}

std::string toJsonText (const juce::var& value, JsonLayout layout)
{
    std::string out;
    appendJsonText (out, value, layout);
    return out;
}

std::string toJsonText (const juce::DynamicObject& object, JsonLayout layout)
{
    std::string out;
    // The object is written directly, without being wrapped in a var first.
    appendObject (out, object, 0, layout);
    return out;
}
