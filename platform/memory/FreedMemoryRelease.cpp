#include "platform/memory/FreedMemoryRelease.h"

#include "platform/threading/ThreadBody.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
// Set once the shared object is gone (the module unloads or the process
// ends): a pool thread that finishes its last job after that asks nothing of it.
std::atomic<bool> sharedGone { false };
} // namespace

FreedMemoryRelease::FreedMemoryRelease (std::chrono::milliseconds d) : delay (d) {}

FreedMemoryRelease::~FreedMemoryRelease()
{
    std::thread last;
    {
        const std::lock_guard<std::mutex> l (lock);
        stopping = true;
        pending = false;
        last = std::move (thread);
    }
    changed.notify_all();

    if (last.joinable())
        last.join();
}

FreedMemoryRelease& FreedMemoryRelease::shared()
{
    struct Shared : FreedMemoryRelease
    {
        Shared() : FreedMemoryRelease (std::chrono::seconds (1)) {}
        ~Shared() { sharedGone = true; }
    };

    static Shared release;
    return release;
}

void FreedMemoryRelease::request()
{
    if (sharedGone && this == &shared())
        return;

    std::thread finished;
    {
        const std::lock_guard<std::mutex> l (lock);
        if (stopping)
            return;

        due = std::chrono::steady_clock::now() + delay;
        pending = true;

        if (running)
        {
            changed.notify_all();
            return;
        }

        // The last thread, if any, has left run(): it is joined outside the
        // lock below, and a new one takes over.
        finished = std::move (thread);
        running = true;
        thread = std::thread ([this] { run(); });
    }

    if (finished.joinable())
        finished.join();
}

int FreedMemoryRelease::getReleaseCount() const
{
    const std::lock_guard<std::mutex> l (lock);
    return releases;
}

std::chrono::microseconds FreedMemoryRelease::getLongestRelease() const
{
    const std::lock_guard<std::mutex> l (lock);
    return longest;
}

bool FreedMemoryRelease::releaseNow()
{
   #if defined (__GLIBC__)
    return malloc_trim (0) != 0;
   #else
    return false;
   #endif
}

void FreedMemoryRelease::run()
{
    pthread_setname_np (pthread_self(), "FreedMemory");

    std::unique_lock<std::mutex> l (lock);

    while (pending && ! stopping)
    {
        // A request made meanwhile pushes the time due further away.
        const auto until = due;
        if (changed.wait_until (l, until, [this, until] { return stopping || due != until; }))
            continue;

        pending = false;
        l.unlock();
        const auto start = std::chrono::steady_clock::now();
        runThreadBody ([] { releaseNow(); });
        const auto took = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start);
        l.lock();
        ++releases;
        longest = std::max (longest, took);
    }

    running = false;
}
