#include "platform/threading/OnDemandWorker.h"

#include "platform/threading/ThreadBody.h"

#include <pthread.h>

OnDemandWorker::OnDemandWorker (std::string name) : threadName (std::move (name)) {}

OnDemandWorker::~OnDemandWorker()
{
    stop();
}

void OnDemandWorker::queue (std::function<void()> task)
{
    std::thread finished;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopped)
            return;

        tasks.push_back (std::move (task));
        if (running)
            return;

        // The last thread, if any, has left its loop (running is false): it is
        // joined outside the lock below, and a new one takes over.
        finished = std::move (thread);
        running = true;
        thread = std::thread ([this] { run(); });
    }

    if (finished.joinable())
        finished.join();
}

void OnDemandWorker::stop()
{
    std::thread last;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopped = true;
        tasks.clear();
        last = std::move (thread);
    }

    if (last.joinable())
        last.join();
}

void OnDemandWorker::run()
{
    char name[16] {};   // no allocation here, outside any task's guard
    threadName.copy (name, sizeof (name) - 1);
    pthread_setname_np (pthread_self(), name);

    for (;;)
    {
        std::function<void()> task;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (tasks.empty())
            {
                running = false;
                return;
            }
            task = std::move (tasks.front());
            tasks.pop_front();
        }

        // A task that fails, whatever it throws, leaves the worker able to
        // run the next one.
        runThreadBody (task);
    }
}
