#pragma once

#include "platform/http/HttpOutput.h"
#include "platform/http/HttpSession.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// An HttpOutput that collects a session's bytes in memory and runs posted
// tasks when asked, so the protocol can be driven without a network.
class MemoryHttpOutput : public HttpOutput
{
public:
    std::string bytes;
    bool closed = false;
    int sendsAfterClose = 0;

    void send (std::vector<HttpBytes> segments, std::function<void()> onSent) override
    {
        if (closed)
            ++sendsAfterClose;

        for (const auto& segment : segments)
            if (segment != nullptr)
                bytes += *segment;

        if (onSent)
            onSent();
    }

    void closeAfterSending() override { closed = true; }

    void post (std::function<void()> task) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        tasks.push_back (std::move (task));
    }

    // Runs the posted tasks, those they post included.
    void runPosted()
    {
        for (;;)
        {
            std::function<void()> task;

            {
                const std::lock_guard<std::mutex> guard (lock);

                if (tasks.empty())
                    return;

                task = std::move (tasks.front());
                tasks.pop_front();
            }

            task();
        }
    }

    std::string take() { return std::exchange (bytes, {}); }

private:
    std::mutex lock;
    std::deque<std::function<void()>> tasks;
};

// Feeds bytes to a session the way a connection does: again and again until
// every byte is used, running posted tasks in between. Returns false if the
// session stopped taking bytes without closing.
inline bool feedSession (HttpSession& session, MemoryHttpOutput& output, std::string_view data)
{
    std::size_t offset = 0;

    while (offset < data.size())
    {
        const auto used = session.receive (data.data() + offset, data.size() - offset);
        output.runPosted();

        if (used == 0)
            return false;

        offset += used;
    }

    return true;
}
