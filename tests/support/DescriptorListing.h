#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace veltrix::test
{
// The shell command that lists the open descriptors of the program it runs in
// (ls itself, started with exec or as the shell's child) as "ls -ln" does.
inline const char* listOwnDescriptorsCommand = "ls -ln /proc/self/fd";

// The descriptors such a listing names, each with what it refers to
// ("/dev/null", "pipe:[1234]", ...). The directory ls opened to make the
// listing ("/proc/<its id>/fd") is left out: it is the program's own.
inline std::map<int, std::string> descriptorsListed (const juce::String& listing)
{
    std::map<int, std::string> descriptors;
    juce::StringArray lines;
    lines.addLines (listing);

    for (const auto& line : lines)
    {
        if (! line.contains (" -> "))
            continue;

        const auto number = line.upToFirstOccurrenceOf (" -> ", false, false).fromLastOccurrenceOf (" ", false, false);
        const auto target = line.fromFirstOccurrenceOf (" -> ", false, false).trim();
        if (target.startsWith ("/proc/") && target.endsWith ("/fd")
            && target.fromFirstOccurrenceOf ("/proc/", false, false).upToFirstOccurrenceOf ("/", false, false).containsOnly ("0123456789"))
            continue;

        descriptors[number.getIntValue()] = target.toStdString();
    }

    return descriptors;
}

inline std::string describeDescriptors (const std::map<int, std::string>& descriptors)
{
    std::string text;
    for (const auto& [number, target] : descriptors)
        text += std::to_string (number) + " -> " + target + "\n";
    return text;
}
} // namespace veltrix::test
