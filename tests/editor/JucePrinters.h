#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// Readable failure messages for JUCE values in GoogleTest assertions (found by
// argument-dependent lookup).
namespace juce
{
inline void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "[" << strings.joinIntoString (", ").toStdString() << "]";
}

inline void PrintTo (const var& value, std::ostream* os)
{
    *os << JSON::toString (value, true).toStdString();
}
} // namespace juce
