#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Hands the memory the C library's allocator holds free back to the system,
// once, a short while after the last of a series of requests, on a thread of
// its own that exists only until then.
//
// glibc keeps what is freed in the arena it came from; free pages inside an
// arena go back to the system only through malloc_trim(), which walks every
// arena (holding each one's lock while it does) and takes a few milliseconds
// when a lot was freed: so it is done away from the threads that asked,
// after their frees have settled. It does not release the free top of an
// arena of a thread other than the main one (see MappedBlock for that).
// Elsewhere than glibc a release does nothing.
class FreedMemoryRelease
{
public:
    explicit FreedMemoryRelease (std::chrono::milliseconds delay);
    ~FreedMemoryRelease();   // drops a release not yet begun, waits for a running one

    // The process's releases, made a second after the last request.
    static FreedMemoryRelease& shared();

    // Asks for a release `delay` after this request, unless another request
    // comes before then (the release then waits for that one's delay).
    // Cheap; any thread.
    void request();

    // Releases made so far, and how long the longest of them took.
    int getReleaseCount() const;
    std::chrono::microseconds getLongestRelease() const;

    // Releases now, on the calling thread; true when memory went back.
    static bool releaseNow();

    FreedMemoryRelease (const FreedMemoryRelease&) = delete;
    FreedMemoryRelease& operator= (const FreedMemoryRelease&) = delete;

private:
    void run();

    const std::chrono::milliseconds delay;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point due;
    std::thread thread;
    bool pending = false;    // a release is due
    bool running = false;    // the thread is in run()
    bool stopping = false;
    int releases = 0;
    std::chrono::microseconds longest { 0 };
};
