/*
 * Covers a processor's lifetime: the state and documents of a fresh instance, how destruction
 * stops jobs still running on its sync and download pools, how a picture arriving while the
 * instance is unloading is abandoned, and how the pools' threads are set up. BusyJob spins until
 * its pool asks it to exit and then posts a trigger, the way background work reports back. This
 * lets the destruction test check that such late triggers never reach the state tree.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/ImageFixtures.h"
#include "support/TestHome.h"

using veltrix::test::runMessageLoopUntil;

namespace
{
// A job that keeps running until interrupted, then posts a trigger the way
// background work reports back.
struct BusyJob : juce::ThreadPoolJob
{
    // Holds references, so the processor and the counter must outlive the job; the destruction
    // test relies on each job ending before the processor is gone.
    BusyJob (VeltrixAudioProcessor& p, std::atomic<int>& endedIn)
        : juce::ThreadPoolJob ("busy"), processor (p), ended (endedIn) {}

    JobStatus runJob() override
    {
        // Set first so the test can wait until every job is really inside runJob before destroying
        // the processor.
        started = true;
        // Polls every millisecond; only the pool's interrupt, seen through shouldExit, ends the
        // loop.
        while (! shouldExit())
            juce::Thread::sleep (1);
        // Reached only after the interrupt, so this trigger is posted during the processor's
        // destruction, and the test checks it never lands on the state tree.
        processor.triggerChange ("pictures");
        ++ended;
        return jobHasFinished;
    }

    VeltrixAudioProcessor& processor;
    std::atomic<int>& ended;
    std::atomic<bool> started { false };
};
} // namespace

TEST (Lifecycle, NewInstanceState)
{
    VeltrixAudioProcessor p;
    auto tree = p.getStateTree();
    // A new instance starts in mode 2 with no uniqueId, no children, port 0 and a 30000 ms timer
    // running.
    EXPECT_EQ (tree.getType().toString(), "savedParams");
    EXPECT_TRUE (tree.getProperty ("mode").isInt());
    EXPECT_EQ ((int) tree.getProperty ("mode"), 2);
    EXPECT_FALSE (tree.hasProperty ("uniqueId"));
    EXPECT_EQ (tree.getNumChildren(), 0);
    EXPECT_EQ (p.uniqueId.load(), 0);
    EXPECT_EQ (p.localPort, 0);
    EXPECT_TRUE (p.isTimerRunning());
    EXPECT_EQ (p.getTimerInterval(), 30000);

    // Compared as parsed JSON, so key order and line breaks in the literal do not matter.
    const auto expected = nlohmann::json::parse (R"({"status":{"internet":true,"logged":false,"userAccountId":null,
        "userId":null,"userEmail":null,"fromAnotherAccount":false,"selectedProjectNotFound":false,
        "selectedVersionNotFound":false,"selectedTrackNotFound":false,"lastSync":null,"localLanConnected":false}})");
    EXPECT_EQ (p.statusDocument, expected);
    EXPECT_TRUE (p.userDocument.is_null());
    EXPECT_TRUE (p.projectsDocument.is_null());
}

TEST (Lifecycle, DestructionInterruptsRunningJobsAndIgnoresTheirLateTriggers)
{
    std::atomic<int> ended { 0 };
    auto p = std::make_unique<VeltrixAudioProcessor>();
    // The ValueTree copy shares the processor's state and outlives it, so the tree can still be
    // inspected after reset.
    auto tree = p->getStateTree();

    auto* sync = new BusyJob (*p, ended);
    auto* downloadA = new BusyJob (*p, ended);
    auto* downloadB = new BusyJob (*p, ended);
    // Passing true hands each job to its pool for deletion, so the test never deletes them itself.
    p->syncPool.addJob (sync, true);
    p->downloadPool.addJob (downloadA, true);
    p->downloadPool.addJob (downloadB, true);
    // The download pool has two threads and the sync pool one, so all three jobs can run at once,
    // which this wait requires.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sync->started && downloadA->started && downloadB->started; }));

    const auto before = juce::Time::getMillisecondCounter();
    // Destruction must interrupt the jobs rather than wait for them to stop on their own; it has
    // 5000 ms, and all three must have ended by the time reset returns.
    p.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 5000u);
    EXPECT_EQ (ended.load(), 3);

    // Pumps the loop so anything the jobs' late triggerChange calls posted would be delivered,
    // then checks that none of it set the trigger property.
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_FALSE (tree.hasProperty ("trigger"));
}

// Once the instance is going, a picture still being received for it (from
// the LAN receiver's thread or the download pool, which its destruction waits
// for) is given up part way instead of decoded and encoded whole.
TEST (Lifecycle, APictureReceivedWhileTheInstanceGoesIsGivenUp)
{
    VeltrixAudioProcessor p;
    // Saving is off so the test looks only at what is held in memory.
    p.setSetting ("localSave", "0");
    const auto jpeg = veltrix::test::encodeJpeg (veltrix::test::makeQuadrantImage (640, 480));
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size());

    EXPECT_TRUE (p.addLocalPicture ("kept", dataUrl, nullptr));
    // Marks the instance as going, as the comment above describes; from then on the add must be
    // refused.
    p.unloading = true;
    EXPECT_FALSE (p.addLocalPicture ("given-up", dataUrl, nullptr));

    // The picture maps are read under the processor's state lock, since other threads also write
    // to them.
    const juce::ScopedLock sl (p.stateLock());
    EXPECT_EQ (p.pictureImages.count ("kept"), 1u);
    EXPECT_EQ (p.pictureImages.count ("given-up"), 0u);
}

TEST (Lifecycle, PoolThreadsAreNamedPool)
{
    VeltrixAudioProcessor p;
    std::atomic<bool> done { false };
    juce::String name;
    // Runs a lambda on the sync pool and records the name of the thread it ran on; done is atomic
    // because the message-loop thread polls it.
    p.syncPool.addJob ([&] { name = juce::Thread::getCurrentThread()->getThreadName(); done = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return done.load(); }));
    EXPECT_EQ (name, "Pool");
    EXPECT_EQ (p.syncPool.getNumThreads(), 1);
    EXPECT_EQ (p.downloadPool.getNumThreads(), 2);
}
