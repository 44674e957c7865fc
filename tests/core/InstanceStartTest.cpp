/*
 * Exercises how a processor instance starts up. A racing first prepareToPlay must draw the unique
 * id once and fire the start-up triggers once. A host-reported track name only fills a title that
 * is missing. isHostPlaying follows the play head's playing or recording flags, and a user-set
 * title is stored verbatim while notifying listeners of a non-parameter state change. Each test
 * builds a fresh VeltrixAudioProcessor, and trigger checks watch the state tree through
 * TriggerRecorder while pumping the message loop with runMessageLoopUntil, because the triggers
 * arrive asynchronously.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <thread>

using veltrix::test::runMessageLoopUntil;
using veltrix::test::TriggerRecorder;

namespace
{
// Minimal play head whose reported position the test sets directly; left empty, it reports no
// position at all.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace

TEST (InstanceStart, FirstPrepareDrawsTheIdOnceEvenWhenRacing)
{
    // Repeated 20 times because a race between two threads may not show in a single run; each
    // round uses a new processor so the id is drawn afresh.
    for (int round = 0; round < 20; ++round)
    {
        VeltrixAudioProcessor p;
        TriggerRecorder rec (p.getStateTree());

        // Two threads call prepareToPlay at once with different rates and block sizes; whichever
        // wins, the id must be drawn exactly once.
        std::thread a ([&] { p.prepareToPlay (48000.0, 512); });
        std::thread b ([&] { p.prepareToPlay (44100.0, 256); });
        a.join();
        b.join();

        const int id = p.uniqueId.load();
        // The drawn id must lie in 10000..49999 inclusive and be mirrored into the state tree as
        // an int property.
        ASSERT_GE (id, 10000);
        ASSERT_LE (id, 49999);
        ASSERT_TRUE (p.getStateTree().getProperty ("uniqueId").isInt());
        ASSERT_EQ ((int) p.getStateTree().getProperty ("uniqueId"), id);

        // Exactly one of the two calls fired the three start-up triggers.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.values().size() >= 3; }));
        // Keeps pumping with a condition that never holds, giving late triggers from the losing
        // call time to arrive and push the count past three.
        runMessageLoopUntil ([] { return false; }, 20);
        ASSERT_EQ (rec.values().size(), 3);
        // Trigger order: a 64-bit integer first, then toasts, then pictures.
        EXPECT_TRUE (rec.values()[0].isInt64());
        EXPECT_EQ (rec.values()[1].toString(), "toasts");
        EXPECT_EQ (rec.values()[2].toString(), "pictures");

        // A later prepareToPlay on the same instance keeps the id and fires no further triggers.
        p.prepareToPlay (48000.0, 512);
        EXPECT_EQ (p.uniqueId.load(), id);
        runMessageLoopUntil ([] { return false; }, 20);
        EXPECT_EQ (rec.values().size(), 3);
    }
}

TEST (InstanceStart, HostTrackNameFillsAMissingTitleOnly)
{
    // Each case gives the name the host reports, a title already present (void means none set),
    // and the title expected afterwards.
    struct Case { const char* reported; juce::var existing; const char* expected; };
    // An empty host name falls back to Track; an existing empty title counts as missing and is
    // filled, while a non-empty one is kept.
    const Case cases[] = {
        { "Vocals", juce::var(), "Vocals" },
        { "", juce::var(), "Track" },
        { "Vocals", juce::var (""), "Vocals" },
        { "Vocals", juce::var ("Drums"), "Drums" },
    };

    for (const auto& c : cases)
    {
        VeltrixAudioProcessor p;
        // Void leaves the property unset, which differs from the empty-string case.
        if (! c.existing.isVoid())
            p.getStateTree().setProperty ("localTrackTitle", c.existing, nullptr);

        juce::AudioProcessor::TrackProperties props;
        props.name = c.reported;
        p.updateTrackProperties (props);

        EXPECT_EQ (p.getStateTree().getProperty ("localTrackTitle").toString(), c.expected) << c.reported;
        // The host's properties are kept as reported even when the title is left alone.
        EXPECT_EQ (p.hostTrackProperties.name, juce::String (c.reported));

        // A second report with another name must not replace the title set by the first, so the
        // fill happens only while the title is missing.
        props.name = "Renamed";
        p.updateTrackProperties (props);
        EXPECT_EQ (p.getStateTree().getProperty ("localTrackTitle").toString(), c.expected);
    }
}

TEST (InstanceStart, HostPlayingFollowsThePlayHead)
{
    VeltrixAudioProcessor p;
    // With no play head set, the host counts as not playing.
    EXPECT_FALSE (p.isHostPlaying());

    FakePlayHead head;
    p.setPlayHead (&head);
    EXPECT_FALSE (p.isHostPlaying());

    struct Case { bool playing, recording, expected; };
    // Either playing or recording is enough for the host to count as playing.
    for (const auto& c : { Case { false, false, false }, Case { true, false, true },
                           Case { false, true, true }, Case { true, true, true } })
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (c.playing);
        info.setIsRecording (c.recording);
        head.position = info;
        EXPECT_EQ (p.isHostPlaying(), c.expected);
    }
    // Detaches the play head before head goes out of scope, because the processor keeps only a raw
    // pointer to it.
    p.setPlayHead (nullptr);
}

TEST (InstanceStart, UserTitleIsStoredAsGivenAndMarksTheProjectModified)
{
    // Counts only notifications flagged as non-parameter state changes, which is what the test
    // reads as the project being marked modified.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.nonParameterStateChanged) ++stateChanges;
        }
        int stateChanges = 0;
    } host;

    // Run in both mode 1 and mode 2, so the behaviour must not depend on the mode property.
    for (int mode : { 1, 2 })
    {
        VeltrixAudioProcessor p;
        p.getStateTree().setProperty ("mode", mode, nullptr);
        p.addListener (&host);
        host.stateChanges = 0;

        // A title containing a slash and spaces is stored unchanged, and an empty title is stored
        // as empty rather than refused.
        p.updateLocalTrackTitle ("Guitar / DI");
        EXPECT_EQ (p.getStateTree().getProperty ("localTrackTitle").toString(), "Guitar / DI");
        p.updateLocalTrackTitle ("");
        EXPECT_EQ (p.getStateTree().getProperty ("localTrackTitle").toString(), "");

        // Each of the two updates must raise exactly one state-change notification; the wait ends
        // early once two have arrived.
        runMessageLoopUntil ([&] { return host.stateChanges >= 2; }, 1000);
        EXPECT_EQ (host.stateChanges, 2);
        p.removeListener (&host);
    }
}
