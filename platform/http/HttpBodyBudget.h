#pragma once

#include <atomic>
#include <cstddef>

// The memory that the request bodies of all of a server's connections hold
// together, against one bound. Bodies are charged as their bytes arrive (never
// for what a request only announces) and given back once the request has been
// answered or dropped. A charge is always made, so a body that is being read
// may take the total a little past the bound; whoever drives the connections
// checks isOver() after each read and makes room or refuses a request then.
// Changed on the server thread only; the figures may be read from any thread.
class HttpBodyBudget
{
public:
    // 0: no bound.
    explicit HttpBodyBudget (std::size_t bound = 0) : limit (bound) {}

    HttpBodyBudget (const HttpBodyBudget&) = delete;
    HttpBodyBudget& operator= (const HttpBodyBudget&) = delete;

    void take (std::size_t bytes)
    {
        const auto now = held.load (std::memory_order_relaxed) + bytes;
        held.store (now, std::memory_order_relaxed);

        if (now > peak.load (std::memory_order_relaxed))
            peak.store (now, std::memory_order_relaxed);
    }

    void give (std::size_t bytes)
    {
        const auto current = held.load (std::memory_order_relaxed);
        held.store (current - (bytes < current ? bytes : current), std::memory_order_relaxed);
    }

    bool isOver() const { return limit != 0 && getHeld() > limit; }

    // What may still be taken within the bound.
    std::size_t getLeft() const
    {
        if (limit == 0)
            return static_cast<std::size_t> (-1);

        const auto now = getHeld();
        return now < limit ? limit - now : 0;
    }

    std::size_t getLimit() const { return limit; }
    std::size_t getHeld() const { return held.load (std::memory_order_relaxed); }

    // The most held at once since the budget was made.
    std::size_t getPeak() const { return peak.load (std::memory_order_relaxed); }

private:
    const std::size_t limit;
    std::atomic<std::size_t> held { 0 };
    std::atomic<std::size_t> peak { 0 };
};
