// The state lock is also the audio thread's processing lock. This measures the
// longest wait of an audio-like thread (taking the lock every millisecond, as
// a host does around each block) while a projects model of 5,000 items is
// fetched from a fake web service over loopback and taken over once a second:
// the job, the hand-over on the message thread and the change triggers.
//
// Beside it, in the same run, the same audio-like thread with nobody else
// taking the lock (the floor), and while another thread does what the lock
// must never cover: a deep copy of that model under it.

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"
#include "support/FakeWebService.h"
#include "support/TestHome.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace veltrix::bench;

namespace
{
constexpr int itemCount = 5000;
constexpr int syncs = 10;

std::string makeModel()
{
    nlohmann::json items = nlohmann::json::object();
    for (int i = 0; i < itemCount; ++i)
    {
        const auto id = "item-" + std::to_string (i);
        items[id] = { { "id", id }, { "type", "picture" }, { "description", "Desk settings, take " + std::to_string (i) },
                      { "position", i }, { "inserted_at", "2026-01-01T00:00:00" },
                      { "url", { { "full", "https://files.example/pictures/" + id + ".jpg" } } } };
    }
    nlohmann::json model = { { "projects", { { "p1", { { "id", "p1" }, { "title", "Album" }, { "versions", { { "v1", {
        { "id", "v1" }, { "title", "Mix" }, { "inserted_at", "2026-01-01T00:00:00Z" },
        { "tracks", { { "t1", { { "id", "t1" }, { "title", "Vocals" }, { "items", std::move (items) } } } } } } } } } } } } } };
    return model.dump();
}

// Takes the lock every millisecond and keeps the longest wait for it.
struct AudioLikeThread
{
    explicit AudioLikeThread (const juce::CriticalSection& l) : lock (l), thread ([this] { run(); }) {}
    ~AudioLikeThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        while (running)
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (lock);
                const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count();
                longestMs = std::max (longestMs.load(), waited);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    const juce::CriticalSection& lock;
    std::atomic<bool> running { true };
    std::atomic<double> longestMs { 0.0 };
    std::thread thread;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    useBenchHome ("projects-sync-lock");

    veltrix::test::FakeWebService service;
    veltrix::test::ScopedWebServiceBase base (service.baseUrl());
    const auto modelText = makeModel();
    service.answer ("GET", "/api/v1/projects", 200, modelText);

    VeltrixAudioProcessor processor;
    {
        const juce::ScopedLock sl (processor.stateLock());
        processor.getStateTree().setProperty ("mode", 1, nullptr);
        processor.statusDocument["status"]["logged"] = true;
    }

    double syncLongest = 0.0;
    {
        AudioLikeThread audio (processor.stateLock());
        for (int i = 0; i < syncs; ++i)
        {
            processor.syncProjects();
            const auto end = juce::Time::getMillisecondCounter() + 1000;
            while (juce::Time::getMillisecondCounter() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        while (processor.syncPool.getNumJobs() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        audio.stop();
        syncLongest = audio.longestMs.load();
    }

    const auto received = service.received ("GET", "/api/v1/projects").size();

    // The floor: the same thread with nobody else taking the lock (on a busy
    // machine, the times it was not scheduled while taking it).
    double idleLongest = 0.0;
    {
        AudioLikeThread audio (processor.stateLock());
        std::this_thread::sleep_for (std::chrono::seconds (syncs));
        audio.stop();
        idleLongest = audio.longestMs.load();
    }

    // The peer: the model deep-copied under the lock, as often.
    double copyLongest = 0.0;
    {
        const auto model = nlohmann::json::parse (modelText);
        AudioLikeThread audio (processor.stateLock());
        for (int i = 0; i < syncs; ++i)
        {
            {
                const juce::ScopedLock sl (processor.stateLock());
                auto copy = model;
                juce::ignoreUnused (copy);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        audio.stop();
        copyLongest = audio.longestMs.load();
    }

    std::printf ("projects model of %d items (%.1f MB of JSON), %zu syncs answered\n", itemCount,
                 (double) modelText.size() / 1.0e6, received);
    std::printf ("longest wait of an audio-like thread for the state lock while the model syncs: %.3f ms (target < 0.1 ms)\n",
                 syncLongest);
    std::printf ("the same with nobody else taking the lock: %.3f ms\n", idleLongest);
    std::printf ("the same while the model is copied under the lock (what must not happen): %.3f ms\n", copyLongest);
    return received >= (std::size_t) syncs ? 0 : 1;
}
