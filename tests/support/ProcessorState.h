#pragma once

#include "core/VeltrixAudioProcessor.h"
#include "support/ImageFixtures.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace veltrix::test
{
// The processor's state as the host saves it, and a restore from such a blob.
inline juce::MemoryBlock save (VeltrixAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

inline void restore (VeltrixAudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

// Runs the message loop until every call posted so far has run.
inline void drainMessageLoop()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    ASSERT_TRUE (runMessageLoopUntil ([done] { return done->load(); }));
}

// A JPEG's bytes as the data URL the page gets.
inline juce::String dataUrlOf (const Bytes& b)
{
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (b.data(), b.size());
}
} // namespace veltrix::test
