#include "core/PictureWorkers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cxxabi.h>
#include <pthread.h>

PictureWorkers::PictureWorkers (int maxThreadsToUse) : maxThreads (std::max (1, maxThreadsToUse))
{
}

PictureWorkers::~PictureWorkers()
{
    std::deque<Entry> dropped;
    std::vector<std::thread> all;
    {
        std::unique_lock<std::mutex> l (lock);
        std::swap (dropped, queue);
        // With the queue empty every thread ends after its task.
        taskEnded.wait (l, [this] { return live == 0; });
        std::swap (all, threads);
        ended.clear();
    }

    for (auto& t : all)
        if (t.joinable())
            t.join();
}

PictureWorkers& PictureWorkers::shared()
{
    static PictureWorkers workers (juce::jmax (1, juce::SystemStats::getNumCpus() / 2));
    return workers;
}

void PictureWorkers::add (const void* owner, Task task, bool urgent)
{
    {
        const std::scoped_lock sl (lock);
        if (urgent)
        {
            // After the urgent tasks queued before it, before all others.
            const auto firstOther = std::find_if (queue.begin(), queue.end(), [] (const Entry& e) { return ! e.urgent; });
            queue.insert (firstOther, { owner, std::move (task), true });
        }
        else
            queue.push_back ({ owner, std::move (task), false });

        const auto waiting = (int) queue.size();
        const auto between = live - (int) running.size();   // threads about to take a task

        if (waiting > between && live < maxThreads)
        {
            // Started under the lock: the thread cannot look at the queue before it is counted.
            threads.emplace_back ([this] { run(); });
            ++live;
        }
    }

    joinEnded();
}

void PictureWorkers::joinEnded()
{
    std::vector<std::thread> finished;
    {
        const std::scoped_lock sl (lock);
        for (auto it = threads.begin(); it != threads.end();)
        {
            if (std::find (ended.begin(), ended.end(), it->get_id()) != ended.end())
            {
                ended.erase (std::find (ended.begin(), ended.end(), it->get_id()));
                finished.push_back (std::move (*it));
                it = threads.erase (it);
            }
            else
                ++it;
        }
    }

    // Each has left run() and takes no lock any more.
    for (auto& t : finished)
        t.join();
}

void PictureWorkers::run()
{
    pthread_setname_np (pthread_self(), "Picture worker");

    for (;;)
    {
        Entry entry;
        {
            const std::scoped_lock sl (lock);
            if (queue.empty())
            {
                --live;
                ended.push_back (std::this_thread::get_id());
                taskEnded.notify_all();
                return;
            }

            entry = std::move (queue.front());
            queue.pop_front();
            running.push_back (entry.owner);
        }

        // Whatever way the task ends, its owner hears of it (also when a
        // forced unwind takes the thread down).
        struct Finished
        {
            PictureWorkers& workers;
            Entry& entry;
            ~Finished()
            {
                entry.task = nullptr;   // what the task holds goes before its owner is told
                const std::scoped_lock sl (workers.lock);
                workers.running.erase (std::find (workers.running.begin(), workers.running.end(), entry.owner));
                workers.taskEnded.notify_all();
            }
        };

        try
        {
            const Finished finished { *this, entry };
            entry.task();
        }
        catch (const abi::__forced_unwind&)
        {
            {
                const std::scoped_lock sl (lock);
                --live;
                ended.push_back (std::this_thread::get_id());
                taskEnded.notify_all();
            }
            throw;
        }
        catch (...)
        {
            // The task's own business; the thread goes on with the next one.
        }
    }
}

bool PictureWorkers::removeAndWait (const void* owner, int timeoutMs)
{
    std::vector<Entry> dropped;
    bool idle = false;
    {
        std::unique_lock<std::mutex> l (lock);
        for (auto it = queue.begin(); it != queue.end();)
        {
            if (it->owner == owner)
            {
                dropped.push_back (std::move (*it));
                it = queue.erase (it);
            }
            else
                ++it;
        }

        const auto ownerIdle = [this, owner] { return std::find (running.begin(), running.end(), owner) == running.end(); };
        if (timeoutMs < 0)
        {
            taskEnded.wait (l, ownerIdle);
            idle = true;
        }
        else
        {
            idle = taskEnded.wait_for (l, std::chrono::milliseconds (timeoutMs), ownerIdle);
        }
    }

    dropped.clear();   // the tasks' captures are released outside the lock
    joinEnded();
    return idle;
}

int PictureWorkers::countOf (const void* owner) const
{
    const std::scoped_lock sl (lock);
    const auto queued = std::count_if (queue.begin(), queue.end(), [owner] (const Entry& e) { return e.owner == owner; });
    return (int) queued + (int) std::count (running.begin(), running.end(), owner);
}

bool PictureWorkers::queueIsEmpty() const
{
    const std::scoped_lock sl (lock);
    return queue.empty();
}

int PictureWorkers::getNumThreads() const
{
    const std::scoped_lock sl (lock);
    return live;
}
