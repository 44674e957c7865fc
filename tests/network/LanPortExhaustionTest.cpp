#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/PortBlocker.h"
#include "support/OwnNetworkNamespace.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <algorithm>
#include <sys/resource.h>

using namespace veltrix::test;

// Every port of the receiver's range taken: the receiver ends Failed, with one
// general trigger, no port and no advertisement; a port freed later is found
// by the next start. The test holds all 999 ports, which would take them from
// every other program on the machine (a host with the plug-in, a second test
// run): so it holds them in a network namespace of its own, where nobody else
// binds and every port of the range is free until the test takes it.
TEST (LanPortExhaustion, NoFreePortLeavesTheReceiverFailed)
{
    if (const auto why = enterOwnNetworkNamespace(); ! why.empty())
    {
        if (ownNetworkNamespaceIsRequired())
            FAIL() << "VELTRIX_REQUIRE_NAMESPACES is set, but " << why;
        GTEST_SKIP() << why;
    }

    rlimit files {};
    ::getrlimit (RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t> (files.rlim_cur, std::min<rlim_t> (files.rlim_max, 4096));
    ::setrlimit (RLIMIT_NOFILE, &files);

    VeltrixAudioProcessor processor;
    processor.uniqueId = 12345;   // prepared, without the start a first prepare would queue

    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (int port = 9000; port <= 9998; ++port)
    {
        blockers.push_back (std::make_unique<PortBlocker> ((std::uint16_t) port));
        ASSERT_TRUE (blockers.back()->held) << "port " << port << " of the test's own namespace is taken";
    }

    TriggerRecorder rec (processor.getStateTree());
    processor.enableLocal();
    EXPECT_EQ (processor.localPort, 0);
    EXPECT_FALSE (processor.bonjourService.has_value());
    EXPECT_FALSE (processor.localServerThread.isRunning());
    {
        const juce::ScopedLock sl (processor.stateLock());
        EXPECT_FALSE (processor.statusDocument["status"]["localLanConnected"].get<bool>());
    }
    EXPECT_EQ (rec.values().size(), 1);

    // The next start first stops the failed receiver (one more general
    // trigger) and lands on the one port let go of.
    blockers[500].reset();
    processor.enableLocal();
    EXPECT_EQ (processor.localPort, 9500);
    EXPECT_TRUE (processor.localServerThread.isRunning());
    EXPECT_EQ (rec.values().size(), 2);
}
