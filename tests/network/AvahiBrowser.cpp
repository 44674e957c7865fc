/*
 * Looks up DNS-SD services for the tests by running avahi-browse as a child process and turning
 * its parseable output into BrowsedService values, with names unescaped. browseUntil repeats that
 * browse until a caller's predicate accepts the list or its time-out passes, and withName filters
 * a list by exact name. The other helpers ask the Avahi server over dbus-send whether it is
 * running, read VELTRIX_REQUIRE_AVAHI, and set an environment variable.
 */
#include "network/AvahiBrowser.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace veltrix::test
{
namespace
{
// avahi-browse -p writes a name's dots and backslashes as "\." and "\\", and
// other bytes outside printable ASCII as "\DDD" (decimal).
juce::String unescapeLabel (const juce::String& escaped)
{
    // Working on std::string bytes lets a "\DDD" escape put back a single byte, so escapes above
    // 127 rebuild a multi-byte UTF-8 character.
    const std::string in (escaped.toRawUTF8());
    std::string out;

    for (size_t i = 0; i < in.size(); ++i)
    {
        // A backslash that ends the string has nothing after it to escape and is copied as it is.
        if (in[i] != '\\' || i + 1 >= in.size())
        {
            out += in[i];
            continue;
        }

        // The index i + 3 must exist and all three following characters must be digits. For
        // example "My\032Box" gives stoi ("032") = 32, a space, so the result is "My Box".
        if (i + 3 < in.size() && std::isdigit ((unsigned char) in[i + 1]) && std::isdigit ((unsigned char) in[i + 2])
            && std::isdigit ((unsigned char) in[i + 3]))
        {
            out += (char) std::stoi (in.substr (i + 1, 3));
            i += 3;
        }
        else
        {
            // "\." gives "." and "\\" gives "\"; any other escaped character is kept without its
            // backslash.
            out += in[i + 1];
            i += 1;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    // A process that cannot start gives an empty string, which browseServices turns into an empty
    // list.
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    return process.readAllProcessOutput();
}
} // namespace

std::vector<BrowsedService> browseServices (const juce::String& type)
{
    // "timeout" ends a browse that never completes.
    const auto output = runCommand ({ "timeout", "10", "avahi-browse", "-t", "-r", "-p", type });

    std::vector<BrowsedService> services;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        if (! line.startsWith ("=;"))
            continue;

        juce::StringArray fields;
        // The TXT data may itself hold ';', so it can be split into several trailing fields here.
        fields.addTokens (line, ";", {});

        // A line with fewer fields than a resolved entry carries is skipped.
        if (fields.size() < 10)
            continue;

        BrowsedService service;
        service.name = unescapeLabel (fields[3]);
        service.type = fields[4];
        service.domain = fields[5];
        service.port = fields[8].getIntValue();
        // Dropping fields 0 to 8 leaves the TXT data and any pieces of it split off at its own
        // ';'. Joining them puts it back as one string.
        fields.removeRange (0, 9);
        service.txt = fields.joinIntoString (";");
        services.push_back (service);
    }

    return services;
}

bool browseUntil (const juce::String& type,
                  const std::function<bool (const std::vector<BrowsedService>&)>& done,
                  int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        // The predicate is checked at least once, even with a time-out of zero. A browse can take
        // up to 10 s, so the total can pass timeoutMs by one browse and one pause.
        if (done (browseServices (type)))
            return true;

        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (200);
    }
}

// The match is exact on the unescaped name. Each matching entry is kept, so a service reported on
// two interfaces appears twice.
std::vector<BrowsedService> withName (const std::vector<BrowsedService>& services, const juce::String& name)
{
    std::vector<BrowsedService> found;

    for (const auto& service : services)
        if (service.name == name)
            found.push_back (service);

    return found;
}

bool avahiDaemonIsRunning()
{
    // If the reply does not come within two seconds or the command fails, the text does not end in
    // "int32 2" and the result is false.
    const auto reply = runCommand ({ "dbus-send", "--system", "--print-reply", "--reply-timeout=2000",
                                     "--dest=org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server.GetState" });

    // 2: the server is running (its host name is established).
    return reply.trim().endsWith ("int32 2");
}

bool avahiDaemonIsRequired()
{
    const char* value = std::getenv ("VELTRIX_REQUIRE_AVAHI");
    // Unset, empty or "0" means not required; any other value, such as "1", means required.
    return value != nullptr && *value != '\0' && juce::String (value) != "0";
}

// The last argument to setenv overwrites any value the variable already has.
void silenceAvahiCompatibilityWarning()
{
    ::setenv ("AVAHI_COMPAT_NOWARN", "1", 1);
}
} // namespace veltrix::test
