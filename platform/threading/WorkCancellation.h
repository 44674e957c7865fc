#pragma once

#include <functional>

// Long work on a thread (decoding, resizing, turning and encoding a picture)
// asks now and then whether whoever it is done for still wants it, without a
// stop check being handed through every call: the thread's owner puts a check
// in place for as long as the work runs, and the work asks isWorkCancelled().
// Work that finds itself cancelled ends early as a failure would.
//
//     const ScopedWorkCancellation cancellation ([this] { return shouldExit(); });
//     auto image = decodePicture (...);   // null once shouldExit() answers true
//
// Checks nest: the work is cancelled when any check in place on the thread
// says so. A check must be cheap, must not throw, and is asked on the thread
// that put it in place only.
class ScopedWorkCancellation
{
public:
    explicit ScopedWorkCancellation (std::function<bool()> isCancelled);
    ~ScopedWorkCancellation();

    ScopedWorkCancellation (const ScopedWorkCancellation&) = delete;
    ScopedWorkCancellation& operator= (const ScopedWorkCancellation&) = delete;

private:
    friend bool isWorkCancelled() noexcept;

    const std::function<bool()> check;
    const ScopedWorkCancellation* const outer;
};

// True when a check in place on this thread says its work is no longer wanted.
bool isWorkCancelled() noexcept;
