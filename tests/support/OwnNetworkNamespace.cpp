/*
 * Moves the calling thread into a fresh network namespace and brings its loopback up, giving any
 * failure as text. It also reads whether the environment requires such namespaces.
 */
#include "support/OwnNetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltrix::test
{
std::string enterOwnNetworkNamespace()
{
    // unshare moves only the calling thread, so threads started before this call stay in the old
    // namespace.
    if (::unshare (CLONE_NEWNET) != 0)
        return std::string ("no network namespace of its own (unshare: ") + std::strerror (errno) + "; it needs root)";

    // A new namespace's loopback starts down.
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string ("no socket in the new network namespace: ") + std::strerror (errno);

    ifreq request {};
    std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    // The flags are read first and IFF_UP is ORed in, so writing them back keeps the loopback's
    // other flags.
    if (::ioctl (fd, SIOCGIFFLAGS, &request) != 0)
        failure = std::string ("the loopback's flags cannot be read: ") + std::strerror (errno);
    else if (request.ifr_flags |= IFF_UP; ::ioctl (fd, SIOCSIFFLAGS, &request) != 0)
        failure = std::string ("the loopback cannot be brought up: ") + std::strerror (errno);

    ::close (fd);
    return failure;
}

bool ownNetworkNamespaceIsRequired()
{
    const char* value = std::getenv ("VELTRIX_REQUIRE_NAMESPACES");
    // An unset, empty or "0" value means not required; any other value, even "no", means required.
    return value != nullptr && *value != '\0' && std::strcmp (value, "0") != 0;
}
} // namespace veltrix::test
