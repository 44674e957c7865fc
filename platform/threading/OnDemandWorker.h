#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Runs queued tasks one at a time, in the order queued, on a thread of its own
// that exists only while tasks wait or run: an idle worker holds no thread. A
// task that throws ends there; the worker goes on with the next one.
class OnDemandWorker
{
public:
    explicit OnDemandWorker (std::string threadName);
    ~OnDemandWorker();   // stop()

    // Queues a task; ignored once stop() was called.
    void queue (std::function<void()> task);

    // Drops the tasks still waiting and waits for the running one to end.
    // Queuing is refused from then on. Must not be called from a task.
    void stop();

    OnDemandWorker (const OnDemandWorker&) = delete;
    OnDemandWorker& operator= (const OnDemandWorker&) = delete;

private:
    void run();

    const std::string threadName;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::thread thread;
    bool running = false;
    bool stopped = false;
};
