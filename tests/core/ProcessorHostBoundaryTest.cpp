/*
 * Checks what the processor tells a host and what it does to a block: its fixed properties and
 * program calls, which bus layouts it accepts, and the pass-through of audio and MIDI. Each test
 * builds its own processor. The last test derives a subclass that accepts every layout, so that it
 * can run with one input and three outputs.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with one input bus and one output bus, the shape the processor declares, so each
// case differs only in its channel sets.
juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (HostBoundary, FixedAnswers)
{
    VeltrixAudioProcessor p;
    EXPECT_EQ (p.getName(), "Veltrix");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);

    // Indexes below zero and past the single program must be ignored just as 0 is: the current
    // program stays 0 and each name reads back empty, even after a rename.
    for (int index : { -1, 0, 1, 99 })
    {
        p.setCurrentProgram (index);
        p.changeProgramName (index, "renamed");
        EXPECT_EQ (p.getProgramName (index), juce::String());
        EXPECT_EQ (p.getCurrentProgram(), 0);
    }

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (HostBoundary, LayoutRule)
{
    VeltrixAudioProcessor p;

    struct Case { Set in, out; bool accepted; };
    // Only matching mono or stereo pairs pass. Mismatched counts, wider formats, and a disabled
    // bus on either side are refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (HostBoundary, PassThroughLeavesSamplesUntouched)
{
    VeltrixAudioProcessor p;
    p.setPlayConfigDetails (2, 2, 48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    // Seven times the smallest denormal goes on every fifth sample. memcmp compares bit patterns,
    // so any change to a sample fails, including flushing a denormal to zero.
    const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, (i % 5 == 0) ? denormal : std::sin ((float) (i + ch * 64)) * 0.5f);

    juce::AudioBuffer<float> expected (buffer);
    juce::MidiBuffer midi;
    // A note-on at sample 3 must still be the only event afterwards, so the MIDI buffer is neither
    // cleared nor added to.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

    p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 64 * sizeof (float)), 0);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST (HostBoundary, ExtraOutputChannelsAreCleared)
{
    // The layout rule never lets a host run with more outputs than inputs, so
    // open it up to reach the clearing step of the pass-through.
    struct AnyLayout : VeltrixAudioProcessor
    {
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    } p;
    // With one input and three outputs, channel 0 is an input channel and keeps its 0.25. Channels
    // 1 and 2 start at 1.25 and 2.25 and must come back as zero.
    p.setPlayConfigDetails (1, 3, 48000.0, 32);
    ASSERT_EQ (p.getTotalNumOutputChannels(), 3);

    juce::AudioBuffer<float> buffer (3, 32);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 32; ++i)
            buffer.setSample (ch, i, 0.25f + (float) ch);

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), 0.25f);
        EXPECT_EQ (buffer.getSample (1, i), 0.0f);
        EXPECT_EQ (buffer.getSample (2, i), 0.0f);
    }
}
