#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs the editor's page work on a thread of its own, one task at a time, in
// the order it was posted: the JSON texts of the documents (hundreds of
// megabytes of data URLs with many pictures held) are written and handed to
// the page there, so the message thread, the host's UI thread, only posts.
// Because every event and every native function's answer goes through the
// one queue, the page receives them in the order they were asked for, and a
// text written for a later trigger never reaches it before an older one.
//
// post() may be called from any thread. stop() (also the destructor) drops
// what is queued, waits for the task that runs, and ends the thread; posts
// after it run nothing.
class PageEventQueue
{
public:
    using Task = std::function<void()>;

    PageEventQueue();
    ~PageEventQueue();

    PageEventQueue (const PageEventQueue&) = delete;
    PageEventQueue& operator= (const PageEventQueue&) = delete;

    // Queues the task; false (the task dropped) once the queue has stopped.
    bool post (Task task);

    // Drops what is queued, waits for the running task and ends the thread.
    void stop();

    // Waits until nothing is queued or running, up to the timeout; true when
    // that happened. For tests and benchmarks.
    bool waitUntilIdle (std::chrono::milliseconds timeout);

private:
    void run();

    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Task> tasks;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};
