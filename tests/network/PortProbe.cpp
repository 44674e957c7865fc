// Binds each TCP port given on the wildcard IPv4 address and lets it go again,
// round after round every 2 ms, as programs that need those ports now and then
// do, until SIGTERM or SIGINT; then prints "rounds R failures F" and, for each
// port that could not be bound, how often. Prints "ready" once the first round
// is done. For the check that a test holding ports takes none from others
// (tests/scripts/lan-port-isolation-test.sh).

#include "network/PortBlocker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int) { stopRequested = 1; }
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::uint16_t> ports;
    for (int i = 1; i < argc; ++i)
        ports.push_back ((std::uint16_t) std::atoi (argv[i]));
    if (ports.empty())
    {
        std::fprintf (stderr, "usage: %s <port>...\n", argv[0]);
        return 2;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    long rounds = 0, failures = 0;
    std::map<int, long> failed;
    while (stopRequested == 0)
    {
        for (const auto port : ports)
        {
            if (PortBlocker (port).held)
                continue;
            ++failures;
            ++failed[port];
        }
        if (++rounds == 1)
        {
            std::printf ("ready\n");
            std::fflush (stdout);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    std::printf ("rounds %ld failures %ld\n", rounds, failures);
    for (const auto& [port, count] : failed)
        std::printf ("port %d taken %ld times\n", port, count);
    return 0;
}
