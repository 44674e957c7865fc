/*
 * Checks that quonx::bonjourErrorText turns a DNS-SD error code into a juce::Result. Zero gives an
 * ok result with an empty message. Each code in knownCodes fails with its listed text, and any
 * other code fails with "bonjour error: Unhandled".
 */
#include "platform/dnssd/BonjourErrorText.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// Pairs one API error code with the exact message bonjourErrorText must give for it; the table
// runs from -65537 to -65568 with -65546 left out.
struct KnownCode
{
    int code;
    const char* text;
};

// Every code of the published DNS-SD API with its text.
const KnownCode knownCodes[] = {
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

// Zero is treated as success: the result must be ok and carry no message.
TEST (BonjourErrorText, NoErrorIsOk)
{
    const auto result = quonx::bonjourErrorText (0);
    EXPECT_TRUE (result.wasOk());
    EXPECT_TRUE (result.getErrorMessage().isEmpty());
}

// Each table entry must fail, and its message must match character for character, so a changed
// wording breaks this test.
TEST (BonjourErrorText, EveryCodeOfTheApiHasItsText)
{
    for (const auto& known : knownCodes)
    {
        const auto result = quonx::bonjourErrorText (known.code);
        EXPECT_TRUE (result.failed()) << known.code;
        // The streamed code names the failing entry in gtest's output.
        EXPECT_EQ (result.getErrorMessage(), juce::String (known.text)) << known.code;
    }
}

// Probes the neighbours of the range (-65536 just above it, -65569 just below), positive
// counterparts of valid codes, the int extremes and -1; every one must fall back to the Unhandled
// text.
TEST (BonjourErrorText, CodesOutsideTheApiAreUnhandled)
{
    // -65546 is a gap in the API's range; the others lie outside it.
    for (const int code : { -65546, -65536, -65569, -70000, 1, 65537, 65563, INT_MIN, INT_MAX, -1 })
    {
        const auto result = quonx::bonjourErrorText (code);
        EXPECT_TRUE (result.failed()) << code;
        EXPECT_EQ (result.getErrorMessage(), juce::String ("bonjour error: Unhandled")) << code;
    }
}
} // namespace
