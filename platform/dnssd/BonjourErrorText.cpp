/*
 * Maps a DNS-SD error code to a result: success for 0, and otherwise a failure carrying that
 * code's message from a fixed table, or a generic "Unhandled" message.
 */
#include "platform/dnssd/BonjourErrorText.h"

namespace quonx
{
namespace
{
// One table row, pairing an error code with the full failure message returned for it.
struct ErrorText
{
    int code;
    const char* text;
};

// The error codes of the published DNS-SD API.
constexpr ErrorText errorTexts[] = {
    { -65537, "bonjour error: Unknown" },
    { -65538, "bonjour error: No such name" },
    { -65539, "bonjour error: No memory" },
    { -65540, "bonjour error: Bad parameter" },
    { -65541, "bonjour error: Bad reference" },
    { -65542, "bonjour error: Bad state" },
    { -65543, "bonjour error: Bad flags" },
    { -65544, "bonjour error: Unsupported" },
    { -65545, "bonjour error: Not initialized" },
    { -65547, "bonjour error: Already registered" },
    { -65548, "bonjour error: Name conflict" },
    { -65549, "bonjour error: Invalid" },
    { -65550, "bonjour error: Firewall" },
    { -65551, "bonjour error: Client library incompatible with daemon" },
    { -65552, "bonjour error: Bad interface index" },
    { -65553, "bonjour error: Refused" },
    { -65554, "bonjour error: No such record" },
    { -65555, "bonjour error: No auth" },
    { -65556, "bonjour error: No such key" },
    { -65557, "bonjour error: NAT Traversal" },
    { -65558, "bonjour error: Double NAT" },
    { -65559, "bonjour error: Bad time" },
    { -65560, "bonjour error: Bad signature" },
    { -65561, "bonjour error: Bad key" },
    { -65562, "bonjour error: Transient" },
    { -65563, "bonjour error: Background daemon not running" },
    { -65564, "bonjour error: NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP" },
    { -65565, "bonjour error: NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator" },
    { -65566, "bonjour error: No router currently configured (probably no network connectivity)" },
    { -65567, "bonjour error: Polling mode" },
    { -65568, "bonjour error: Timeout" },
};
} // namespace

// For example, -65548 gives a failure reading "bonjour error: Name conflict", while 1 matches no
// row and gives "bonjour error: Unhandled".
juce::Result bonjourErrorText (int code)
{
    if (code == 0)
        return juce::Result::ok();

    // A linear scan of the table; the first row whose code matches supplies the message.
    for (const auto& entry : errorTexts)
        if (entry.code == code)
            return juce::Result::fail (entry.text);

    // Any nonzero code missing from the table ends up here, including positive codes.
    return juce::Result::fail ("bonjour error: Unhandled");
}
} // namespace quonx
