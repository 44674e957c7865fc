#include <gtest/gtest.h>

#include "platform/threading/PoolJobs.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
// Runs until released or told to stop.
struct HeldJob : juce::ThreadPoolJob
{
    HeldJob (const juce::String& name, std::shared_future<void> released, std::atomic<int>& started)
        : juce::ThreadPoolJob (name), release (std::move (released)), starts (started)
    {
    }

    JobStatus runJob() override
    {
        ++starts;
        while (! shouldExit() && release.wait_for (std::chrono::milliseconds (5)) != std::future_status::ready) {}
        return jobHasFinished;
    }

    std::shared_future<void> release;
    std::atomic<int>& starts;
};

bool becomesTrue (const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace

// A job counts as waiting until it starts; running, and running after it was
// told to stop, it no longer does, though the pool still holds it.
TEST (PoolJobs, OnlyAJobThatHasNotStartedIsWaiting)
{
    juce::ThreadPool pool (1);
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> started { 0 };

    pool.addJob (new HeldJob ("sync", released, started), true);
    ASSERT_TRUE (becomesTrue ([&] { return started.load() == 1; }));
    EXPECT_TRUE (hasJobNamed (pool, "sync"));
    EXPECT_FALSE (hasWaitingJobNamed (pool, "sync"));

    pool.addJob (new HeldJob ("sync", released, started), true);
    EXPECT_TRUE (hasWaitingJobNamed (pool, "sync"));
    EXPECT_FALSE (hasWaitingJobNamed (pool, "other"));

    // Cancelling drops the waiting one and tells the running one to stop.
    cancelJobsNamed (pool, "sync");
    EXPECT_FALSE (hasWaitingJobNamed (pool, "sync"));
    EXPECT_TRUE (becomesTrue ([&] { return ! hasJobNamed (pool, "sync"); }));
    EXPECT_EQ (started.load(), 1);
    release.set_value();
}
