#pragma once

#include <cstdlib>

namespace veltrix::test
{
// A bus address where nothing listens (no such folder).
inline constexpr const char* noSystemBusAddress = "unix:path=/nonexistent/veltrix-test-system-bus";

// Makes the tests' own bus the D-Bus system bus of this process and of the
// programs it starts: the one scripts/test-daemons.sh started, named by
// VELTRIX_TEST_SYSTEM_BUS, whose avahi-daemon serves only the loopback of a
// network namespace of its own. Without it, an address where nothing listens,
// whatever DBUS_SYSTEM_BUS_ADDRESS said: the machine's own system bus is never
// used, since an avahi-daemon there may serve the real network and would
// announce every test's receiver to it. The DNS-SD client library reads the
// address when it first connects, so this comes before anything registers.
inline void useTestSystemBus()
{
    const char* ours = std::getenv ("VELTRIX_TEST_SYSTEM_BUS");
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", ours != nullptr && *ours != '\0' ? ours : noSystemBusAddress, 1);
}
} // namespace veltrix::test
