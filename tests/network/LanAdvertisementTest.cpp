#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/AvahiBrowser.h"
#include "support/TestHome.h"
#include "support/ThreadWakeUps.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace veltrix::test;

namespace
{
struct LanAdvertisement : ::testing::Test
{
    void SetUp() override
    {
        silenceAvahiCompatibilityWarning();
        if (! avahiDaemonIsRunning())
        {
            if (avahiDaemonIsRequired())
                FAIL() << "VELTRIX_REQUIRE_AVAHI is set but " << noTestAvahiDaemon;
            GTEST_SKIP() << noTestAvahiDaemon;
        }
    }

    static bool listed (const juce::String& name, int port)
    {
        return browseUntil ("_veltrix._udp", [&] (const std::vector<BrowsedService>& services)
        {
            const auto found = withName (services, name);
            return found.size() == 1 && found[0].port == port;
        });
    }

    static bool gone (const juce::String& name)
    {
        return browseUntil ("_veltrix._udp", [&] (const std::vector<BrowsedService>& services)
        {
            return withName (services, name).empty();
        });
    }
};
} // namespace

TEST_F (LanAdvertisement, PreparedInstanceIsFoundUnderItsIdAndTrack)
{
    VeltrixAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (runMessageLoopUntil ([&] { const juce::ScopedLock sl (processor.localServerLock); return processor.localPort != 0; }, 10000));

    const int port = processor.localPort;
    const auto id = juce::String (processor.uniqueId.load());
    EXPECT_TRUE (listed (id + "-Track", port));

    processor.updateLocalTrackTitle ("Lead Vocals");
    EXPECT_EQ (processor.localPort, port);
    EXPECT_TRUE (listed (id + "-Lead Vocals", port));
    EXPECT_TRUE (gone (id + "-Track"));

    processor.disableLocal();
    EXPECT_TRUE (gone (id + "-Lead Vocals"));
}

// Instances in one host, one per track: each is found under its own port and
// goes from the network when it is unloaded, and while idle each keeps only
// the threads of its own parts (its settings watcher, its receiver's server,
// its sync and download pools, and the one the DNS-SD library keeps for each
// registration), the DNS-SD thread serving all of them. Threads of the whole
// process (the first instance starts some) are left out by counting from one
// idle instance to ten.
TEST_F (LanAdvertisement, IdleInstancesAreEachFoundAndKeepOnlyTheirOwnThreads)
{
    constexpr int count = 10;
    constexpr int threadsPerInstance = 6;
    const auto threadsNow = [] { return (int) wakeUpsOfThisProcess().size(); };
    const auto threadNames = []
    {
        std::map<std::string, int> names;
        for (const auto& thread : wakeUpsOfThisProcess())
            ++names[thread.name];
        std::string text;
        for (const auto& [name, n] : names)
            text += name + " " + std::to_string (n) + "; ";
        return text;
    };

    // The count once it has not changed for a second: the workers that
    // start the receivers end on their own.
    const auto settledThreads = [&]
    {
        int last = threadsNow();
        auto since = juce::Time::getMillisecondCounterHiRes();
        runMessageLoopUntil ([&] {
            const int now = threadsNow();
            if (now != last)
            {
                last = now;
                since = juce::Time::getMillisecondCounterHiRes();
            }
            return juce::Time::getMillisecondCounterHiRes() - since >= 1000.0;
        }, 30000);
        return last;
    };

    const int before = threadsNow();
    std::vector<std::unique_ptr<VeltrixAudioProcessor>> instances;
    std::vector<std::pair<juce::String, int>> advertised;
    const auto portOf = [] (VeltrixAudioProcessor& p) { const juce::ScopedLock sl (p.localServerLock); return (int) p.localPort; };

    // Adds instances up to `total`, each prepared as a host prepares it, and
    // waits until every one is advertised.
    const auto loadUpTo = [&] (int total)
    {
        while ((int) instances.size() < total)
        {
            instances.push_back (std::make_unique<VeltrixAudioProcessor>());
            instances.back()->prepareToPlay (48000.0, 512);
        }

        if (! runMessageLoopUntil ([&] {
                return std::all_of (instances.begin(), instances.end(), [&] (const auto& p) { return portOf (*p) != 0; });
            }, 20000))
            return false;

        advertised.clear();
        for (const auto& p : instances)
            advertised.push_back ({ juce::String (p->uniqueId.load()) + "-Track", portOf (*p) });

        return browseUntil ("_veltrix._udp", [&] (const std::vector<BrowsedService>& services) {
            return std::all_of (advertised.begin(), advertised.end(), [&] (const auto& a) {
                const auto found = withName (services, a.first);
                return found.size() == 1 && found[0].port == a.second;
            });
        });
    };

    ASSERT_TRUE (loadUpTo (1)) << "the first instance is not advertised";
    const int withOne = settledThreads();
    ASSERT_TRUE (loadUpTo (count)) << "not every instance is advertised";
    const int withAll = settledThreads();

    EXPECT_LE (withAll - withOne, (count - 1) * threadsPerInstance)
        << withAll - withOne << " threads for " << count - 1 << " more idle instances; by name: " << threadNames();

    instances.clear();

    EXPECT_TRUE (browseUntil ("_veltrix._udp", [&] (const std::vector<BrowsedService>& services) {
        return std::all_of (advertised.begin(), advertised.end(), [&] (const auto& a) { return withName (services, a.first).empty(); });
    })) << "an unloaded instance is still advertised";
    // Left over at most: the process's own threads the first instance started.
    const int processWide = withOne - before - threadsPerInstance;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return threadsNow() - before <= processWide; }, 20000))
        << threadsNow() - before << " threads more than before the instances; by name: " << threadNames();
}
