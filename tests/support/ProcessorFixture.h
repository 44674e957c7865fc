#pragma once

#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/FakeWebService.h"
#include "support/TestHome.h"

namespace veltrix::test
{
// Runs the message loop until every call posted so far has run.
inline void drainMessageThread()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    ASSERT_TRUE (runMessageLoopUntil ([done] { return done->load(); }));
}

// Waits for the sync pool to run everything queued, then for the calls its jobs posted.
inline void waitForSyncPool (VeltrixAudioProcessor& p)
{
    ASSERT_TRUE (runMessageLoopUntil ([&p] { return p.syncPool.getNumJobs() == 0; }, 60000));
    drainMessageThread();
}

inline nlohmann::json& statusOf (VeltrixAudioProcessor& p) { return p.statusDocument["status"]; }

inline juce::String authorizationOf (VeltrixAudioProcessor& p)
{
    const auto copy = p.copyRequestTemplate();
    return copy.headers.containsKey ("Authorization") ? copy.headers["Authorization"] : juce::String ("<absent>");
}

// A fake web service, the plug-in pointed at it, and fresh settings for each test.
struct WebServiceFixture : ::testing::Test
{
    FakeWebService service;
    ScopedWebServiceBase base { service.baseUrl() };

    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
};

// A play head that says the host is playing.
struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        return info;
    }
};

// Counts the host notifications that say the plug-in's own state changed.
struct HostDisplayListener : juce::AudioProcessorListener
{
    std::atomic<int> stateChanges { 0 };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }
};
} // namespace veltrix::test
