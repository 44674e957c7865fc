#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/PortBlocker.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <algorithm>
#include <optional>
#include <sys/resource.h>

using namespace veltrix::test;

namespace
{
// Holds every port of the receiver's range that no other process holds; a port
// another process (a host with the plug-in, a second test run) let go of since
// the last call is taken now.
void holdEveryFreePort (std::vector<std::unique_ptr<PortBlocker>>& blockers)
{
    if (blockers.empty())
        for (int p = 9000; p <= 9998; ++p)
            blockers.push_back (std::make_unique<PortBlocker> ((std::uint16_t) p));

    for (auto& b : blockers)
        if (b == nullptr || ! b->held)
            b = std::make_unique<PortBlocker> (b != nullptr ? b->port : std::uint16_t {});
}

bool heldHere (const std::vector<std::unique_ptr<PortBlocker>>& blockers, int port)
{
    return std::any_of (blockers.begin(), blockers.end(),
                        [&] (const auto& b) { return b != nullptr && b->held && b->port == port; });
}
} // namespace

// Every port of the receiver's range taken: the receiver ends Failed, with one
// general trigger, no port and no advertisement. Runs alone in its test run (it
// holds 999 ports); ports of other processes count as taken too.
TEST (LanPortExhaustion, NoFreePortLeavesTheReceiverFailed)
{
    rlimit files {};
    ::getrlimit (RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t> (files.rlim_cur, std::min<rlim_t> (files.rlim_max, 4096));
    ::setrlimit (RLIMIT_NOFILE, &files);

    VeltrixAudioProcessor processor;
    processor.uniqueId = 12345;   // prepared, without the start a first prepare would queue

    std::vector<std::unique_ptr<PortBlocker>> blockers;
    std::optional<TriggerRecorder> rec;

    // A port another process frees between our attempt to hold it and the
    // receiver's search is really free: the search may land there. That tells
    // nothing about the receiver; take the port too and try again.
    for (int attempt = 0;; ++attempt)
    {
        holdEveryFreePort (blockers);
        rec.emplace (processor.getStateTree());
        processor.enableLocal();
        if (processor.localPort == 0)
            break;

        ASSERT_FALSE (heldHere (blockers, processor.localPort))
            << "the receiver took port " << processor.localPort << ", which this test holds";
        ASSERT_LT (attempt, 5) << "other processes keep freeing ports of the range";
        rec.reset();
        processor.disableLocal();
    }

    EXPECT_FALSE (processor.bonjourService.has_value());
    EXPECT_FALSE (processor.localServerThread.isRunning());
    {
        const juce::ScopedLock sl (processor.stateLock());
        EXPECT_FALSE (processor.statusDocument["status"]["localLanConnected"].get<bool>());
    }
    EXPECT_EQ (rec->values().size(), 1);

    // A port freed later is found by the next start, which first stops the
    // failed receiver (one more general trigger). Which port it lands on
    // depends on what other processes hold, but never on one this test holds.
    // A second test run may hold the whole range itself: then wait for it to
    // let some go.
    const auto holdsAny = [&] { return std::any_of (blockers.begin(), blockers.end(), [] (const auto& b) { return b->held; }); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { holdEveryFreePort (blockers); return holdsAny(); }, 120000))
        << "other processes held every port of the range for two minutes";
    auto freed = std::find_if (blockers.begin() + 500, blockers.end(), [] (const auto& b) { return b->held; });
    if (freed == blockers.end())
        freed = std::find_if (blockers.begin(), blockers.end(), [] (const auto& b) { return b->held; });
    freed->reset();
    processor.enableLocal();
    EXPECT_NE (processor.localPort, 0);
    EXPECT_FALSE (heldHere (blockers, processor.localPort))
        << "the receiver took port " << processor.localPort << ", which this test holds";
    EXPECT_EQ (rec->values().size(), 2);
}
