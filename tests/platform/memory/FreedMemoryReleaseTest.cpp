#include <gtest/gtest.h>

#include "platform/memory/FreedMemoryRelease.h"

#include <chrono>
#include <functional>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

bool waitFor (const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds (20))
{
    const auto deadline = Clock::now() + limit;
    while (! condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}
} // namespace

// A series of requests, each made before the last one's delay is over, makes
// one release, a delay after the last of them; a later request makes another.
TEST (FreedMemoryRelease, ASeriesOfRequestsMakesOneReleaseAfterTheLast)
{
    // The delay is far longer than a loaded machine keeps this thread waiting
    // between two requests.
    FreedMemoryRelease release (std::chrono::seconds (3));

    const auto first = Clock::now();
    while (Clock::now() - first < std::chrono::milliseconds (4000))
    {
        release.request();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // 4 s of requests, each pushing the release 3 s further away.
    EXPECT_EQ (release.getReleaseCount(), 0);

    ASSERT_TRUE (waitFor ([&] { return release.getReleaseCount() > 0; }));
    EXPECT_EQ (release.getReleaseCount(), 1);

    release.request();
    ASSERT_TRUE (waitFor ([&] { return release.getReleaseCount() > 1; }));
    EXPECT_EQ (release.getReleaseCount(), 2);
}

// Going away drops a release not yet begun, and does not wait for its delay.
TEST (FreedMemoryRelease, GoingAwayDropsAReleaseNotBegun)
{
    const auto start = Clock::now();
    {
        FreedMemoryRelease release (std::chrono::hours (1));
        release.request();
        release.request();
    }
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (30));
}
