#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/TestHome.h"

#include <cstring>

namespace
{
using Set = juce::AudioChannelSet;

struct Vst3Host : ::testing::Test
{
    static void SetUpTestSuite()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format().findAllTypesForFile (found, VELTRIX_VST3_BUNDLE);
        ASSERT_EQ (found.size(), 1) << "no plug-in found in " << VELTRIX_VST3_BUNDLE;
        description() = *found[0];
    }

    static juce::VST3PluginFormat& format()
    {
        static juce::VST3PluginFormat f;
        return f;
    }

    static juce::PluginDescription& description()
    {
        static juce::PluginDescription d;
        return d;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = format().createInstanceFromDescription (description(), 48000.0, 256, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    }
};

void fillWithSignal (juce::AudioBuffer<float>& buffer)
{
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, i % 7 == 0 ? denormal : 0.8f * std::sin (0.01f * (float) (i * (ch + 1))));
}
} // namespace

TEST_F (Vst3Host, AnnouncesItsIdentity)
{
    const auto& d = description();
    EXPECT_EQ (d.name, "Veltrix");
    EXPECT_EQ (d.manufacturerName, "Corvanta");
    EXPECT_EQ (d.version, "0.42");
    EXPECT_EQ (d.category, "Fx|Tools");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Veltrix");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

TEST_F (Vst3Host, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_F (Vst3Host, PassesAudioThroughSampleForSample)
{
    for (const auto& set : { Set::stereo(), Set::mono() })
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->setBusesLayout (layout (set, set)));
        instance->prepareToPlay (48000.0, 256);

        const int channels = set.size();
        ASSERT_EQ (instance->getTotalNumInputChannels(), channels);
        ASSERT_EQ (instance->getTotalNumOutputChannels(), channels);

        for (int block = 0; block < 4; ++block)
        {
            juce::AudioBuffer<float> buffer (channels, 256);
            fillWithSignal (buffer);
            const juce::AudioBuffer<float> expected (buffer);
            juce::MidiBuffer midi;

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 256 * sizeof (float)), 0)
                    << set.getDescription() << " channel " << ch << " block " << block;
        }

        instance->releaseResources();
    }
}

TEST_F (Vst3Host, StateRoundTripThroughTheHostLayer)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    const char garbage[] = "not a state blob at all";
    second->setStateInformation (garbage, (int) sizeof (garbage));
    second->setStateInformation (nullptr, 0);

    // Whatever it was handed, the instance still works as an effect.
    second->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    fillWithSignal (buffer);
    const juce::AudioBuffer<float> expected (buffer);
    juce::MidiBuffer midi;
    second->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), expected.getReadPointer (ch), 64 * sizeof (float)), 0);
}
