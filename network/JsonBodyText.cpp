/*
 * Turns a DynamicObject into indented JSON text by recursion. appendValue picks an output by the
 * var's type and calls appendObject or appendArray for nested values, each of which writes its
 * members one indent step deeper than the indent it was given.
 */
#include "network/JsonBodyText.h"

namespace
{
constexpr int indentSize = 2;
constexpr const char* lineEnd = "\r\n";

void appendString (std::string& out, const juce::String& text)
{
    out += '"';
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) c);
                    out += escaped;
                }
                else
                {
                    out += static_cast<char> (c);
                }
        }
    }
    out += '"';
}

void appendValue (std::string& out, const juce::var& value, int indent);

void appendObject (std::string& out, const juce::DynamicObject& object, int indent)
{
    // getProperties is only offered on a non-const object; the properties are only read here.
    const auto& properties = const_cast<juce::DynamicObject&> (object).getProperties();
    out += '{';
    // An empty object still gets its line break, giving "{\r\n}", while an empty array gives "[]".
    out += lineEnd;
    for (int i = 0; i < properties.size(); ++i)
    {
        out.append ((std::size_t) (indent + indentSize), ' ');
        appendString (out, properties.getName (i).toString());
        out += ": ";
        // Example: {"a": [1]} at indent 0 gives the lines "{", "  \"a\": [", "    1", "  ]" and
        // "}".
        appendValue (out, properties.getValueAt (i), indent + indentSize);
        if (i < properties.size() - 1)
            out += ',';
        out += lineEnd;
    }
    out.append ((std::size_t) indent, ' ');
    out += '}';
}

void appendArray (std::string& out, const juce::Array<juce::var>& array, int indent)
{
    out += '[';
    if (! array.isEmpty())
    {
        out += lineEnd;
        for (int i = 0; i < array.size(); ++i)
        {
            out.append ((std::size_t) (indent + indentSize), ' ');
            appendValue (out, array.getReference (i), indent + indentSize);
            if (i < array.size() - 1)
                out += ',';
            out += lineEnd;
        }
        out.append ((std::size_t) indent, ' ');
    }
    out += ']';
}

void appendValue (std::string& out, const juce::var& value, int indent)
{
    // Strings are tested first and arrays before objects. Integers of either width go through
    // int64, and finite doubles through the var's own text form.
    if (value.isString())
        appendString (out, value.toString());
    else if (value.isBool())
        out += static_cast<bool> (value) ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        out += std::to_string (static_cast<juce::int64> (value));
    else if (value.isDouble())
        out += std::isfinite (static_cast<double> (value)) ? value.toString().toStdString() : std::string ("null");
    else if (auto* array = value.getArray())
        appendArray (out, *array, indent);
    else if (auto* object = value.getDynamicObject())
        appendObject (out, *object, indent);
    else
        out += "null";
}
} // namespace

std::string makeJsonBodyText (const juce::DynamicObject& body)
{
    std::string out;
    appendObject (out, body, 0);
    return out;
}
