/*
 * Checks that OnDemandWorker runs queued tasks one at a time in queue order, on a single thread
 * that exists only while work is waiting, that stop() drops waiting tasks after the running one
 * ends, and that a throwing task does not end the worker. Threads are counted by name through the
 * Linux /proc file system. Waits poll rather than sleep a fixed time, so a slow machine only slows
 * the tests down.
 */
#include <gtest/gtest.h>

#include "platform/threading/OnDemandWorker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// How many threads of this process carry the name.
int threadsNamed (const juce::String& name)
{
    int count = 0;
    // Each subdirectory of /proc/self/task is one thread of this process, and its comm file holds
    // that thread's name, which the kernel cuts to 15 characters; "WorkerUnderTest" is exactly 15,
    // so it is compared whole.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;
    return count;
}

bool waitUntil (const std::function<bool()>& condition)
{
    // Polls every 2 ms for up to 20 s and reports false at the deadline, so a broken worker fails
    // the check instead of hanging the test.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (2ms);
    }
    return true;
}
} // namespace

TEST (OnDemandWorker, RunsTasksInOrderOnAThreadThatExistsOnlyWhileThereIsWork)
{
    OnDemandWorker worker ("WorkerUnderTest");
    EXPECT_EQ (threadsNamed ("WorkerUnderTest"), 0);

    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<int> order;
    std::atomic<int> done { 0 };

    // The first task blocks until released, so the other four wait behind it and the thread can be
    // counted while work is pending.
    worker.queue ([&] { released.wait(); order.push_back (1); ++done; });
    for (int i = 2; i <= 5; ++i)
        worker.queue ([&, i] { order.push_back (i); ++done; });

    // Five queued tasks still get only one thread.
    EXPECT_TRUE (waitUntil ([] { return threadsNamed ("WorkerUnderTest") == 1; }));
    release.set_value();
    ASSERT_TRUE (waitUntil ([&] { return done.load() == 5; }));
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3, 4, 5 }));

    // Idle again: the thread is gone; a new task brings one back.
    EXPECT_TRUE (waitUntil ([] { return threadsNamed ("WorkerUnderTest") == 0; }));
    worker.queue ([&] { ++done; });
    ASSERT_TRUE (waitUntil ([&] { return done.load() == 6; }));
}

TEST (OnDemandWorker, StopDropsWaitingTasksWaitsForTheRunningOneAndRefusesMore)
{
    OnDemandWorker worker ("WorkerUnderTest");
    std::atomic<bool> started { false }, finished { false };
    std::atomic<int> dropped { 0 };

    // The 200 ms sleep keeps this task running while the second one still waits, so stop() meets
    // one of each.
    worker.queue ([&] { started = true; std::this_thread::sleep_for (200ms); finished = true; });
    worker.queue ([&] { ++dropped; });
    ASSERT_TRUE (waitUntil ([&] { return started.load(); }));

    worker.stop();
    // stop() returns only after the running task has finished.
    EXPECT_TRUE (finished.load());
    EXPECT_EQ (dropped.load(), 0);
    EXPECT_EQ (threadsNamed ("WorkerUnderTest"), 0);

    // After stop() a queued task is refused; the 50 ms pause gives it the chance to run if it were
    // not.
    worker.queue ([&] { ++dropped; });
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (dropped.load(), 0);
}

// Whatever a task throws, a standard exception or anything else, ends that
// task only.
TEST (OnDemandWorker, ATaskThatThrowsLeavesTheWorkerRunning)
{
    OnDemandWorker worker ("WorkerUnderTest");
    std::atomic<bool> ranAfter { false };
    // One standard exception and one non-class value, so both kinds of catch are exercised.
    worker.queue ([] { throw std::runtime_error ("failed"); });
    worker.queue ([] { throw 42; });
    worker.queue ([&] { ranAfter = true; });
    EXPECT_TRUE (waitUntil ([&] { return ranAfter.load(); }));
}
