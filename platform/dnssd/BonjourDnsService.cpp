#include "platform/dnssd/BonjourDnsService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quonx
{
namespace
{
// How long one wait for the socket lasts at most; a stop request also ends it
// at once through the wake descriptor.
constexpr int waitMilliseconds = 100;

// How long the destructor waits for the thread before the framework kills it.
constexpr int stopTimeoutMilliseconds = 1000;
} // namespace

BonjourDnsService::BonjourDnsService (DNSServiceRef referenceToServe, Deallocator deallocateFunction)
    : juce::Thread ("quonx_Bonjour"),
      reference (referenceToServe),
      deallocate (deallocateFunction),
      wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

BonjourDnsService::~BonjourDnsService()
{
    // Ends the thread's wait for the socket at once instead of at its next time-out.
    signalThreadShouldExit();
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }

    stopThread (stopTimeoutMilliseconds);
    deallocateReference();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

void BonjourDnsService::run()
{
    const auto ref = reference.load();

    if (ref == nullptr)
        return;

    // poll rather than select: a host process may hold more descriptors than
    // an fd_set can name.
    int socket = dnssd::DNSServiceRefSockFD (ref);

    while (! threadShouldExit())
    {
        if (socket < 0)
        {
            // Nothing to serve (no library, or its socket broke): just wait to be stopped.
            wait (waitMilliseconds);
            continue;
        }

        pollfd requests[2] { { socket, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        const auto& request = requests[0];
        const int ready = ::poll (requests, wakeFd >= 0 ? 2 : 1, waitMilliseconds);

        if (ready < 0)
        {
            if (errno != EINTR)
                socket = -1;

            continue;
        }

        if (ready == 0 || threadShouldExit())
            continue;

        if ((request.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        {
            // The library's end is gone; processing would fail at once, forever.
            socket = -1;
            continue;
        }

        // The result only matters when the service is gone for good: the socket
        // would then stay readable and the loop would spin.
        if ((request.revents & POLLIN) != 0
            && dnssd::DNSServiceProcessResult (ref) == dnssd::serviceNotRunning)
            socket = -1;
    }

    deallocateReference();
}

void BonjourDnsService::deallocateReference()
{
    if (auto ref = reference.exchange (nullptr))
        if (deallocate != nullptr)
            deallocate (ref);
}
} // namespace quonx
