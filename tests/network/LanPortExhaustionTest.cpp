#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/PortBlocker.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <sys/resource.h>

using namespace veltrix::test;

// Every port of the receiver's range taken: the receiver ends Failed, with one
// general trigger, no port and no advertisement. Runs alone (it holds 999 ports).
TEST (LanPortExhaustion, NoFreePortLeavesTheReceiverFailed)
{
    rlimit files {};
    ::getrlimit (RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t> (files.rlim_cur, std::min<rlim_t> (files.rlim_max, 4096));
    ::setrlimit (RLIMIT_NOFILE, &files);

    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (int p = 9000; p <= 9998; ++p)
        blockers.push_back (std::make_unique<PortBlocker> ((std::uint16_t) p));

    VeltrixAudioProcessor processor;
    processor.uniqueId = 12345;   // prepared, without the start a first prepare would queue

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

    // A port freed later is found by the next start, which first stops the
    // failed receiver (one more general trigger).
    blockers[500].reset();
    processor.enableLocal();
    EXPECT_EQ (processor.localPort, 9500);
    EXPECT_EQ (rec.values().size(), 2);
}
