#include "platform/http/HttpPeerGroup.h"

#include <gtest/gtest.h>

// Clients are counted by group: an IPv4 address on its own, an IPv6 address by
// its /64, which one host can fill with addresses of its own.
TEST (HttpPeerGroup, IPv4AddressesOneByOneIPv6ByTheir64)
{
    struct Case { const char* address; const char* group; };

    const Case cases[] = {
        { "192.0.2.7", "192.0.2.7" },
        { "192.0.2.8", "192.0.2.8" },
        { "127.0.0.2", "127.0.0.2" },
        { "::ffff:192.0.2.7", "192.0.2.7" },                              // IPv4 on a dual-stack socket
        { "2001:db8:1:2::1", "2001:db8:1:2::/64" },
        { "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64" },      // the same /64
        { "2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64" },
        { "2001:db8:1:3::1", "2001:db8:1:3::/64" },                       // the next /64
        { "2001:db8:0:0:1::1", "2001:db8::/64" },
        { "fe80::1:2:3:4%1", "fe80::/64" },                               // link-local: the link's /64
        { "::1", "::/64" },
        { "not an address", "not an address" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (httpPeerGroupOf (c.address), c.group) << c.address;
}
