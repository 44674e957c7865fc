#include "platform/dnssd/DnssdPollThread.h"

#include "platform/threading/ThreadBody.h"

#include <juce_core/juce_core.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quonx
{
namespace
{
// How long one wait lasts at most when no wake descriptor could be made (a
// change of what is served then waits for the next round).
constexpr int waitMillisecondsWithoutWake = 100;

class PollThread;

struct Served
{
    DNSServiceRef reference;
    int socket;   // -1: nothing to wait on (no library, or its socket broke)
};

struct Shared
{
    Shared() : wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shared();

    void wake() const
    {
        if (wakeFd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }
    }

    std::mutex lifecycle;   // taken by serve and stopServing: the thread starts and ends under it
    std::mutex lock;        // guards `served` and `generation`; the thread holds it while inside the library
    std::vector<Served> served;
    std::uint64_t generation = 0;   // changes whenever a reference comes or goes
    const int wakeFd;               // written to end the thread's wait at once
    std::unique_ptr<PollThread> thread;
};

Shared& shared();

class PollThread final : public juce::Thread
{
public:
    PollThread() : juce::Thread (DnssdPollThread::threadName) {}

    void run() override
    {
        // A round that fails (no memory for its lists) is tried again a
        // little later: the thread goes on serving, and never spins.
        while (! threadShouldExit())
            if (! runThreadBody ([this] { serveOnce(); return true; }, false))
                wait (waitMillisecondsWithoutWake);
    }

private:
    // Waits until a served socket has something to read (or the thread is
    // woken), and lets the library process what arrived.
    void serveOnce()
    {
        auto& s = shared();
        std::uint64_t seen = 0;
        requests.clear();
        references.clear();
        {
            const std::lock_guard<std::mutex> guard (s.lock);
            seen = s.generation;

            for (const auto& entry : s.served)
                if (entry.socket >= 0)
                {
                    requests.push_back ({ entry.socket, POLLIN, 0 });
                    references.push_back (entry.reference);
                }
        }

        if (s.wakeFd >= 0)
            requests.push_back ({ s.wakeFd, POLLIN, 0 });

        // poll rather than select: a host process may hold more descriptors
        // than an fd_set can name.
        const int ready = ::poll (requests.data(), (nfds_t) requests.size(),
                                  s.wakeFd >= 0 ? -1 : waitMillisecondsWithoutWake);

        if (ready < 0)
        {
            if (errno != EINTR)
                wait (waitMillisecondsWithoutWake);   // never spin on a failing wait

            return;
        }

        if (s.wakeFd >= 0 && (requests.back().revents & POLLIN) != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read (s.wakeFd, &count, sizeof (count));
        }

        if (ready == 0 || threadShouldExit())
            return;

        const std::lock_guard<std::mutex> guard (s.lock);

        // A reference that came or went since the wait began may have
        // handed its socket number on: look again before using any.
        if (s.generation != seen)
            return;

        for (size_t i = 0; i < references.size(); ++i)
        {
            const auto events = requests[i].revents;
            bool broken = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;

            // The result only matters when the service is gone for good:
            // the socket would then stay readable and the loop would spin.
            if (! broken && (events & POLLIN) != 0)
                broken = dnssd::DNSServiceProcessResult (references[i]) == dnssd::serviceNotRunning;

            if (broken)
                for (auto& entry : s.served)
                    if (entry.reference == references[i])
                        entry.socket = -1;
        }
    }

    std::vector<pollfd> requests;
    std::vector<DNSServiceRef> references;   // the reference of each request but the last (the wake)
};

// Ends the thread: it is told, woken from its wait, and waited for. It leaves
// the library and ends at once when woken, so it is never stopped by force.
void endThread (Shared& s)
{
    s.thread->signalThreadShouldExit();
    s.wake();
    s.thread->waitForThreadToExit (-1);
    s.thread.reset();
}

Shared::~Shared()
{
    // Only a registration still held when the process ends leaves the thread running.
    if (thread != nullptr)
        endThread (*this);

    if (wakeFd >= 0)
        ::close (wakeFd);
}

Shared& shared()
{
    static Shared instance;
    return instance;
}
} // namespace

bool DnssdPollThread::serve (DNSServiceRef reference)
{
    auto& s = shared();
    const std::lock_guard<std::mutex> life (s.lifecycle);
    const int socket = dnssd::DNSServiceRefSockFD (reference);
    {
        const std::lock_guard<std::mutex> guard (s.lock);
        s.served.push_back ({ reference, socket });
        ++s.generation;
    }

    if (s.thread == nullptr)
    {
        auto thread = std::make_unique<PollThread>();

        if (! thread->startThread())
        {
            const std::lock_guard<std::mutex> guard (s.lock);
            s.served.pop_back();
            ++s.generation;
            return false;
        }

        s.thread = std::move (thread);
    }

    s.wake();
    return true;
}

void DnssdPollThread::stopServing (DNSServiceRef reference)
{
    auto& s = shared();
    const std::lock_guard<std::mutex> life (s.lifecycle);
    bool none = false;
    {
        // Taken only between two of the thread's visits to the library.
        const std::lock_guard<std::mutex> guard (s.lock);
        const auto entry = std::find_if (s.served.begin(), s.served.end(), [&] (const Served& e) { return e.reference == reference; });

        if (entry == s.served.end())
            return;

        s.served.erase (entry);
        ++s.generation;
        none = s.served.empty();
    }

    if (none && s.thread != nullptr)
    {
        endThread (s);
    }
    else
    {
        s.wake();   // the thread stops waiting on the socket, which may soon be another's
    }
}

bool DnssdPollThread::isRunning()
{
    auto& s = shared();
    const std::lock_guard<std::mutex> life (s.lifecycle);
    return s.thread != nullptr;
}
} // namespace quonx
