#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How a native function reads the values the page passed. The page's JSON
// values arrive as vars (null as a void var); an argument the page left out
// reads as a void var. Nothing checks the type or the count of the arguments:
// every value reads as something, with the framework's own var conversions.
namespace NativeArguments
{
// Argument i, or a void var when the page passed i or fewer values.
juce::var at (const juce::Array<juce::var>& arguments, int index);

// As text: void gives "", a boolean "1" or "0", a number its text form.
juce::String text (const juce::Array<juce::var>& arguments, int index);

// As a 32-bit integer: void gives 0, a fractional number is truncated toward
// zero, text gives its leading integer (0 when there is none). A number
// beyond the 32-bit range gives the nearest bound, NaN gives 0.
int integer (const juce::Array<juce::var>& arguments, int index);

// As a double: void gives 0, text gives the number it begins with (0 when
// there is none), a boolean 1 or 0.
double number (const juce::Array<juce::var>& arguments, int index);

// A double truncated toward zero to a 32-bit integer; nullopt when it is not
// a number, infinite or outside the 32-bit range.
std::optional<int> truncatedToInt (double value);
} // namespace NativeArguments
