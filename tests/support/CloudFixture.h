#pragma once

#include "support/ProcessorFixture.h"
#include "support/ImageFixtures.h"

#include <string>

namespace veltrix::test
{
// An item of type "picture" whose full-size file lies at the address.
inline nlohmann::json pictureItem (const std::string& id, const std::string& address)
{
    return { { "id", id }, { "type", "picture" }, { "description", "" }, { "position", 0 },
             { "inserted_at", "2026-01-01T00:00:00" }, { "url", { { "full", address } } } };
}

// A model with project "p1", version "v1" and track "t1" holding the items.
inline nlohmann::json modelWithItems (nlohmann::json items)
{
    return { { "projects", { { "p1", { { "id", "p1" }, { "title", "Album" }, { "versions", { { "v1", {
        { "id", "v1" }, { "title", "Mix" }, { "inserted_at", "2026-01-01T00:00:00Z" },
        { "tracks", { { "t1", { { "id", "t1" }, { "title", "Vocals" }, { "items", std::move (items) } } } } } } } } } } } } } };
}

// Account mode showing p1 / v1 / t1 of the model, set directly (no triggers).
inline void showTrack (VeltrixAudioProcessor& p, nlohmann::json model)
{
    const juce::ScopedLock sl (p.stateLock());
    auto& tree = p.getStateTree();
    tree.setProperty ("mode", 1, nullptr);
    tree.setProperty ("selectedProjectId", "p1", nullptr);
    tree.setProperty ("selectedVersionId", "v1", nullptr);
    tree.setProperty ("selectedTrackId", "t1", nullptr);
    p.projectsDocument = std::move (model);
}

// Waits until the download pool has run everything queued, then for the calls its jobs posted.
inline void waitForDownloads (VeltrixAudioProcessor& p)
{
    ASSERT_TRUE (runMessageLoopUntil ([&p] { return p.downloadPool.getNumJobs() == 0; }, 60000));
    drainMessageThread();
}

inline std::string asString (const Bytes& bytes) { return std::string (bytes.begin(), bytes.end()); }

inline juce::String base64Of (const Bytes& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()); }

// The bytes behind a data URL's comma.
inline Bytes bytesOfDataUrl (const juce::String& dataUrl)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, dataUrl.fromFirstOccurrenceOf (",", false, false));
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

// Collects the lines written to the framework's logger while it lives.
struct LogCapture : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
    juce::StringArray all() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
};
} // namespace veltrix::test
