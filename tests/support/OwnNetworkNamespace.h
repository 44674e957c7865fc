#pragma once

#include <string>

namespace veltrix::test
{
// Moves the calling thread into a new network namespace, where the loopback
// (brought up here) is the only interface and no other process binds
// anything: ports held there are taken from nobody, and nobody else's ports
// count as taken. Threads the calling thread starts afterwards, and the
// sockets any of them open, are there too; threads already running stay
// where they are. Unix sockets with a path (the tests' D-Bus bus) are still
// reached. Needs root (CAP_SYS_ADMIN). Answers an empty string when done,
// otherwise why it could not.
std::string enterOwnNetworkNamespace();

// Whether the runner promised namespaces (VELTRIX_REQUIRE_NAMESPACES set and
// not "0"): a test that cannot have one then fails instead of being skipped.
bool ownNetworkNamespaceIsRequired();
} // namespace veltrix::test
