// Requests to a host whose name lookup the resolver holds (the test resolver of
// support/ResolverShim.c, linked into this program, stands in for a DNS server
// that does not answer): the request ends at its connect time-out or when asked
// to stop, whatever the lookup does, and the lookup, answered later, ends on
// its own thread without touching what the request has freed.

#include <gtest/gtest.h>

#include "platform/net/HttpFetch.h"
#include "host/ProcessTree.h"
#include "support/FakeWebService.h"
#include "support/ResolverShim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using veltrix::test::FakeWebService;
using veltrix::test::ScopedHeldResolver;
using Outcome = HttpFetchResult::Outcome;

namespace
{
using Clock = std::chrono::steady_clock;

long long msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const auto end = Clock::now() + limit;
    while (! condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (5ms);
    }
    return true;
}

std::size_t threadsOfThisProcess()
{
    return veltrix::test::threadNamesOf (getpid()).size();
}

std::size_t heldLookupThreads()
{
    const auto names = veltrix::test::threadNamesOf (getpid());
    return (std::size_t) std::count (names.begin(), names.end(), veltrix::test::heldLookupThreadName);
}

struct Ended
{
    HttpFetchResult result;
    long long tookMs = 0;
};

// The request on a thread of its own: how it ended, or nothing when it still
// waits after `limit` (the held lookups are then answered, so that it ends).
std::optional<Ended> fetchWithin (const HttpFetchRequest& request, std::function<bool()> shouldStop, std::chrono::milliseconds limit)
{
    auto ended = std::async (std::launch::async, [request, shouldStop]
    {
        const auto start = Clock::now();
        auto result = fetchHttp (request, shouldStop);
        return Ended { std::move (result), msSince (start) };
    });

    if (ended.wait_for (limit) == std::future_status::ready)
        return ended.get();

    veltrix_resolver_shim_answer_in (0);
    ended.wait();
    return std::nullopt;
}
} // namespace

TEST (HttpFetchResolver, ALookupThatNeverAnswersEndsAtTheConnectTimeOutOrWhenAskedToStop)
{
    const auto threadsBefore = threadsOfThisProcess();
    auto service = std::make_unique<FakeWebService>();
    service->answer ("GET", "/", 200, "{}");
    const ScopedHeldResolver resolver ("never");

    HttpFetchRequest request;
    request.url = std::string ("http://") + veltrix::test::heldServiceName + ":" + std::to_string (service->port()) + "/";
    request.connectTimeout = 300ms;
    request.stallTime = 10s;
    request.maxDuration = 20s;

    const auto timedOut = fetchWithin (request, {}, 5s);
    ASSERT_TRUE (timedOut.has_value()) << "the request waited for the lookup";
    EXPECT_EQ (timedOut->result.outcome, Outcome::timedOut);
    EXPECT_GE (timedOut->tookMs, 290);
    EXPECT_LT (timedOut->tookMs, 1300);
    EXPECT_GE (veltrix_resolver_shim_held(), 1) << "the lookup was not held";

    request.connectTimeout = 20s;
    std::atomic<bool> stop { false };
    std::thread stopper ([&stop] { std::this_thread::sleep_for (200ms); stop = true; });
    const auto cancelled = fetchWithin (request, [&stop] { return stop.load(); }, 5s);
    stopper.join();
    ASSERT_TRUE (cancelled.has_value()) << "the request waited for the lookup";
    EXPECT_EQ (cancelled->result.outcome, Outcome::cancelled);
    EXPECT_GE (cancelled->tookMs, 190);
    EXPECT_LT (cancelled->tookMs, 1200);
    EXPECT_GE (veltrix_resolver_shim_held(), 2);

    // Answered long after their requests ended, the lookups end on their own
    // threads, and no thread of theirs is left.
    veltrix_resolver_shim_answer_in (0);
    EXPECT_TRUE (waitUntil ([] { return veltrix_resolver_shim_held() == 0 && heldLookupThreads() == 0; }));
    EXPECT_TRUE (service->received().empty());
    service.reset();
    EXPECT_TRUE (waitUntil ([&] { return threadsOfThisProcess() <= threadsBefore; }))
        << "threads left: " << ::testing::PrintToString (veltrix::test::threadNamesOf (getpid()));
}

// The same lookup answering within the connect time-out: the request reaches
// the service by its name (the resolver is really asked).
TEST (HttpFetchResolver, ALookupThatAnswersInTimeReachesTheService)
{
    FakeWebService service;
    service.answer ("GET", "/", 200, "{\"named\":true}");
    const ScopedHeldResolver resolver ("100");
    const auto seenBefore = veltrix_resolver_shim_seen();

    HttpFetchRequest request;
    request.url = std::string ("http://") + veltrix::test::heldServiceName + ":" + std::to_string (service.port()) + "/";
    request.connectTimeout = 5s;

    const auto answered = fetchWithin (request, {}, 10s);
    ASSERT_TRUE (answered.has_value());
    EXPECT_EQ (answered->result.outcome, Outcome::answered);
    EXPECT_EQ (answered->result.body, "{\"named\":true}");
    EXPECT_GE (answered->tookMs, 90);
    EXPECT_GT (veltrix_resolver_shim_seen(), seenBefore);
}
