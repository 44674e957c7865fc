/*
 * Keeps one worker thread that takes tasks from a deque under a mutex. The worker waits on wake
 * until post adds a task, and it signals idle whenever it finds the deque empty. stop sets
 * stopping, swaps out the pending tasks and joins the worker.
 */
#include "editor/PageEventQueue.h"

#include <cxxabi.h>

PageEventQueue::PageEventQueue()
    : thread ([this] { run(); })
{
}

PageEventQueue::~PageEventQueue()
{
    stop();
}

bool PageEventQueue::post (Task task)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return false;
        tasks.push_back (std::move (task));
    }
    wake.notify_one();
    return true;
}

void PageEventQueue::stop()
{
    std::deque<Task> dropped;   // destroyed outside the lock
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        std::swap (dropped, tasks);
    }
    wake.notify_one();
    idle.notify_all();

    // The join is skipped when stop runs on the worker thread itself, from inside a task, because
    // a thread cannot join itself.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

bool PageEventQueue::waitUntilIdle (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (lock);
    // A wake-up caused by stopping still answers false, unless the deque happened to be empty with
    // no task running.
    return idle.wait_for (guard, timeout, [this] { return (tasks.empty() && ! busy) || stopping; })
        && tasks.empty() && ! busy;
}

void PageEventQueue::run()
{
    for (;;)
    {
        Task task;
        {
            std::unique_lock<std::mutex> guard (lock);
            busy = false;
            if (tasks.empty())
                idle.notify_all();
            wake.wait (guard, [this] { return stopping || ! tasks.empty(); });
            if (stopping)
                return;
            task = std::move (tasks.front());
            tasks.pop_front();
            busy = true;
        }

        try
        {
            task();
        }
        catch (abi::__forced_unwind&)
        {
            throw;   // the thread is being cancelled: let it end
        }
        catch (...)
        {
            // A failed task loses its own event only; the next ones still go.
        }
    }
}
