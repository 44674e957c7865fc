#pragma once

#include <string>

// The group a client's address counts in when a server shares its connections
// out among its clients: an IPv4 address on its own (an IPv4-mapped IPv6
// address as that IPv4 address), an IPv6 address by its /64 network, since
// one host can give itself as many addresses of its /64 as it likes. Given and
// returned as text, e.g. "192.0.2.7" or "2001:db8:1:2::/64"; text that is not
// an IP address is its own group.
std::string httpPeerGroupOf (const std::string& address);
