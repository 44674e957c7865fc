#include <gtest/gtest.h>

#include "platform/threading/ThreadBody.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

// An exception that leaves a body, of whatever kind, ends the body there and
// goes no further: the caller gets the fallback.
TEST (ThreadBody, AnExceptionEndsTheBodyAndGoesNoFurther)
{
    EXPECT_EQ (runThreadBody ([] { return 7; }, -1), 7);
    EXPECT_EQ (runThreadBody ([]() -> int { throw std::runtime_error ("failed"); }, -1), -1);
    EXPECT_EQ (runThreadBody ([]() -> int { throw 42; }, -1), -1);

    bool after = false;
    runThreadBody ([] { throw std::bad_alloc(); });
    after = true;
    EXPECT_TRUE (after);
}

// A thread cancelled inside a body unwinds through it and ends: the forced
// unwind is not swallowed (which would end the process), and what the body
// holds is released on the way.
TEST (ThreadBody, AForcedUnwindPassesThrough)
{
    std::atomic<bool> inside { false }, released { false };

    std::thread thread ([&]
    {
        runThreadBody ([&]
        {
            struct Held
            {
                std::atomic<bool>& released;
                ~Held() { released = true; }
            } held { released };

            inside = true;
            for (;;)
                pause();   // a cancellation point
        });
    });

    while (! inside)
        std::this_thread::yield();
    pthread_cancel (thread.native_handle());
    thread.join();

    EXPECT_TRUE (released);
}
