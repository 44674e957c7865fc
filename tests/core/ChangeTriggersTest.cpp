/*
 * Checks that the processor's change triggers reach its state tree as the "trigger" property, and
 * that toasts queue up until they are taken. A TriggerRecorder on the tree keeps each value the
 * property takes, so every trigger shows as two entries: null, then a name or a 64-bit number.
 * Calls made on other threads are expected to land only once the message loop runs, and never if
 * the processor is gone by then.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <thread>

using veltrix::test::runMessageLoopUntil;

using veltrix::test::TriggerRecorder;

// A juce::ValueTree sends no change when a property is set to the value it already has, so the
// null before each name is what lets the second "toasts" be heard: two calls give four entries.
TEST (ChangeTriggers, NamedTriggerNotifiesNullThenNameEveryTime)
{
    VeltrixAudioProcessor p;
    TriggerRecorder rec (p.getStateTree());

    p.triggerChange ("toasts");
    p.triggerChange ("toasts");

    EXPECT_FALSE (rec.offMessageThread);
    ASSERT_EQ (rec.all.size(), 4);
    for (int i : { 0, 2 }) EXPECT_EQ (rec.all[i].toString(), "null");
    for (int i : { 1, 3 }) EXPECT_EQ (rec.all[i].toString(), "toasts");
}

TEST (ChangeTriggers, GeneralTriggerSetsDistinct64BitNumbers)
{
    VeltrixAudioProcessor p;
    TriggerRecorder rec (p.getStateTree());

    p.triggerChange();
    p.triggerChange();

    ASSERT_EQ (rec.all.size(), 4);
    EXPECT_EQ (rec.all[0].toString(), "null");
    EXPECT_EQ (rec.all[2].toString(), "null");
    EXPECT_TRUE (rec.all[1].isInt64());
    EXPECT_TRUE (rec.all[3].isInt64());
    EXPECT_NE ((juce::int64) rec.all[1], (juce::int64) rec.all[3]);
}

TEST (ChangeTriggers, OtherThreadsPostToTheMessageThread)
{
    VeltrixAudioProcessor p;
    TriggerRecorder rec (p.getStateTree());

    std::thread worker ([&] { p.triggerChange ("pictures"); p.triggerChange(); });
    worker.join();

    // Straight after the worker ends, nothing has reached the tree, because both calls were only
    // posted.
    EXPECT_TRUE (rec.all.isEmpty());
    EXPECT_FALSE (p.getStateTree().hasProperty ("trigger"));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.all.size() == 4; }));
    EXPECT_EQ (rec.all[1].toString(), "pictures");
    EXPECT_TRUE (rec.all[3].isInt64());
}

TEST (ChangeTriggers, PostedTriggerForADeletedProcessorDoesNothing)
{
    auto p = std::make_unique<VeltrixAudioProcessor>();
    auto tree = p->getStateTree();
    TriggerRecorder rec (tree);

    std::thread worker ([&] { p->triggerChange ("projects"); p->triggerChange(); });
    worker.join();
    // The processor is destroyed before the message loop runs, while its two posted calls still
    // wait; the test's own tree handle keeps the tree alive for the checks.
    p.reset();

    // A condition that never holds runs the loop to its limit, which gives the posted calls every
    // chance to act.
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (rec.all.isEmpty());
    EXPECT_FALSE (tree.hasProperty ("trigger"));
}

TEST (Toasts, PushedFromThreeThreadsAreQueuedOnceEach)
{
    VeltrixAudioProcessor p;
    constexpr int perThread = 200;

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&p, t]
        {
            for (int i = 0; i < perThread; ++i)
                p.pushToast ({ { "type", "success" }, { "message", std::to_string (t) + ":" + std::to_string (i) } });
        });
    for (auto& t : threads)
        t.join();

    const auto toasts = p.takeToasts();
    ASSERT_EQ (toasts.size(), 3u * perThread);
    EXPECT_TRUE (p.takeToasts().empty());

    // Each thread's toasts appear once and in the order that thread pushed them.
    int next[3] = { 0, 0, 0 };
    for (const auto& toast : toasts)
    {
        ASSERT_EQ (toast.size(), 2u);
        const auto message = toast["message"].get<std::string>();
        // Thread indexes are single digits, so the first character names the thread; "1:5", for
        // example, must arrive when next[1] is 5.
        const int t = message[0] - '0';
        EXPECT_EQ (message, std::to_string (t) + ":" + std::to_string (next[t]));
        ++next[t];
    }
    EXPECT_EQ (next[0], perThread);
    EXPECT_EQ (next[1], perThread);
    EXPECT_EQ (next[2], perThread);
}

TEST (Toasts, WaitInOrderUntilTaken)
{
    VeltrixAudioProcessor p;
    p.pushToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
    p.pushToast ({ { "type", "error" }, { "message", "An error occured" } });

    const auto toasts = p.takeToasts();
    ASSERT_EQ (toasts.size(), 2u);
    EXPECT_EQ (toasts[0]["message"], "A new picture has been received");
    EXPECT_EQ (toasts[1]["type"], "error");
}
