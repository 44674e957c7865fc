#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/AvahiBrowser.h"
#include "support/TestHome.h"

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
                FAIL() << "VELTRIX_REQUIRE_AVAHI is set but avahi-daemon does not answer";
            GTEST_SKIP() << "no avahi-daemon; start one with scripts/test-daemons.sh start";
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
