/*
 * Reads the page's arguments by position through at(), which turns an index out of range into a
 * void var. text, integer and number convert that var, and integer sends wide numbers through
 * truncatedToInt so they saturate instead of wrapping.
 */
#include "editor/NativeArguments.h"

#include <cmath>
#include <limits>

namespace NativeArguments
{
juce::var at (const juce::Array<juce::var>& arguments, int index)
{
    return index >= 0 && index < arguments.size() ? arguments.getReference (index) : juce::var();
}

juce::String text (const juce::Array<juce::var>& arguments, int index)
{
    return at (arguments, index).toString();
}

std::optional<int> truncatedToInt (double value)
{
    if (! std::isfinite (value))
        return std::nullopt;

    const auto truncated = std::trunc (value);

    // Both bounds are compared as doubles after truncation: 2147483647.9 truncates to 2147483647
    // and passes, while 2147483648.0 gives nullopt.
    if (truncated < (double) std::numeric_limits<int>::min() || truncated > (double) std::numeric_limits<int>::max())
        return std::nullopt;

    return (int) truncated;
}

int integer (const juce::Array<juce::var>& arguments, int index)
{
    const auto value = at (arguments, index);

    // The framework casts doubles and 64-bit integers straight to int, which
    // is undefined (or wraps) beyond the 32-bit range: saturate instead.
    if (value.isDouble() || value.isInt64())
    {
        const auto wide = value.isDouble() ? (double) value : (double) (juce::int64) value;

        if (std::isnan (wide))
            return 0;

        if (const auto inRange = truncatedToInt (wide))
            return *inRange;

        // Only infinities and out-of-range values get here, because NaN returned above: 3e10 and
        // +inf give INT_MAX, and -1e12 gives INT_MIN.
        return wide < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }

    return (int) value;
}

double number (const juce::Array<juce::var>& arguments, int index)
{
    return (double) at (arguments, index);
}
} // namespace NativeArguments
