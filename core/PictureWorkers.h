#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that decode and encode full-size pictures for every instance of
// the plug-in in this process: one queue and a fixed number of threads however
// many instances ask, so instances reopened together neither take every core
// from the host nor hold a picture's working memory per core each. Threads are
// started when work is queued and end as soon as the queue is empty, so an
// idle process holds none of them.
//
// Each task belongs to an owner (any address the caller picks); an owner can
// take back its queued tasks and wait for its running ones. A task that
// throws ends there; the thread goes on with the next one.
class PictureWorkers
{
public:
    explicit PictureWorkers (int maxThreads);
    ~PictureWorkers();   // drops queued tasks, waits for the running ones

    // The process's workers: half as many threads as cores (at least one),
    // leaving the other half to the host, its audio and its user interface.
    static PictureWorkers& shared();

    using Task = std::function<void()>;

    // Queues the task; a thread starts for it unless enough are running.
    // An urgent task goes before every task that is not (someone waits for
    // it, such as the host's thread during a restore).
    void add (const void* owner, Task task, bool urgent = false);

    // Drops the owner's queued tasks (destroyed on the calling thread, outside
    // the queue's lock), then waits up to timeoutMs (for ever when negative)
    // for its running ones to end. True when none of them runs any more.
    bool removeAndWait (const void* owner, int timeoutMs);

    // The owner's tasks that are queued or running.
    int countOf (const void* owner) const;

    // True when no task of any owner waits to be run.
    bool queueIsEmpty() const;

    int getMaxThreads() const noexcept { return maxThreads; }

    // Threads running now (each ends when it finds the queue empty).
    int getNumThreads() const;

private:
    struct Entry
    {
        const void* owner;
        Task task;
        bool urgent = false;
    };

    void run();
    void joinEnded();

    const int maxThreads;
    mutable std::mutex lock;
    std::condition_variable taskEnded;
    std::deque<Entry> queue;
    std::vector<const void*> running;   // the owner of each running task
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ended;   // threads that left run() and await their join
    int live = 0;
};
