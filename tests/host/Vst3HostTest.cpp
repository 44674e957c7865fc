#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/ProcessTree.h"
#include "host/SavedHostState.h"
#include "host/Vst3Plugin.h"
#include "network/RawHttpClient.h"
#include "network/SlotHolders.h"
#include "support/ImageFixtures.h"
#include "support/PeakResident.h"
#include "support/StateBlob.h"
#include "support/TestHome.h"
#include "support/ThreadWakeUps.h"

#include <chrono>
#include <cstring>
#include <set>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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
    ASSERT_GT (state.getSize(), 0u);

    // Handed its own state back, the instance saves the very same bytes.
    instance->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    instance->getStateInformation (again);
    EXPECT_EQ (again, state);

    // A fresh instance (which drew an id of its own) takes the state over
    // whole: it then saves exactly what the first one saved.
    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock taken;
    second->getStateInformation (taken);
    EXPECT_EQ (taken, state);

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

TEST_F (Vst3Host, PluginGetsItsOwnStateBackThroughTheHostLayer)
{
    using namespace veltrix::test;
    const auto a = encodeJpeg (makeQuadrantImage (32, 24));
    const auto b = encodeJpeg (makeQuadrantImage (16, 16));

    Blob crafted;
    crafted.xmlBlock (R"(<savedParams mode="2" uniqueId="23456" localTrackTitle="Keys" localFolderName="2025-05-02_Keys_1abc"/>)")
        .json (R"({"pa":{"description":"Synth patch","inserted_at":"2025-05-02T12:03:07Z","position":1,"type":"picture"},)"
               R"("pb":{"description":null,"inserted_at":"2025-05-02T12:04:00Z","position":0,"type":"picture"}})")
        .u32 (2).picture ("pa", a).picture ("pb", b);
    const auto original = crafted.block();

    // What a host saved earlier: the component's bytes in the host layer's wrapper.
    const auto hostState = wrapForHost (original);

    auto first = load();
    ASSERT_NE (first, nullptr);
    first->setStateInformation (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);

    EXPECT_EQ (saved, savedAgain);

    // The host keeps the component's state as Base64 inside an XML wrapper of
    // its own; the plug-in's blob is in there, picture bytes untouched.
    const auto unwrapped = unwrapFromHost (savedAgain);
    ASSERT_TRUE (unwrapped.has_value());
    const auto& pluginState = *unwrapped;

    Blob pictures;
    pictures.u32 (2).picture ("pa", a).picture ("pb", b);
    const auto expectedPictures = pictures.block();
    const auto stateText = std::string (static_cast<const char*> (pluginState.getData()), pluginState.getSize());
    EXPECT_NE (stateText.find (std::string (static_cast<const char*> (expectedPictures.getData()), expectedPictures.getSize())), std::string::npos);
    EXPECT_NE (stateText.find ("Synth patch"), std::string::npos);
    EXPECT_NE (stateText.find ("uniqueId=\"23456\""), std::string::npos);
    EXPECT_NE (stateText.find ("localTrackTitle=\"Keys\""), std::string::npos);
}

// A project reopened after its pictures' files were replaced by huge ones (here
// sparse files of 2 GiB, which take no disk): the host's memory stays within
// the cap of a picture download (64 MiB) instead of taking each file whole, and
// the pictures the project holds are all still there.
TEST_F (Vst3Host, ARestoredPictureWhoseFileIsHugeIsNotRead)
{
    using namespace veltrix::test;
    const auto root = temporaryHome().getChildFile ("huge-pictures");
    const auto folder = root.getChildFile ("2025-05-02_Keys_1huge");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (writeSettings ({ { "localSaveFolder", root.getFullPathName() } }));

    const auto small = encodeJpeg (makeQuadrantImage (32, 24));
    Blob crafted;
    crafted.xmlBlock (R"(<savedParams mode="2" localTrackTitle="Keys" localFolderName="2025-05-02_Keys_1huge"/>)")
        .json (R"({"pa":{"description":null,"inserted_at":"2025-05-02T12:03:07Z","position":0,"type":"picture"},)"
               R"("pb":{"description":null,"inserted_at":"2025-05-02T12:03:08Z","position":1,"type":"picture"},)"
               R"("pc":{"description":null,"inserted_at":"2025-05-02T12:03:09Z","position":2,"type":"picture"}})")
        .u32 (3).picture ("pa", small).picture ("pb", small).picture ("pc", small);

    // Each file still starts as the picture did.
    std::set<juce::String> names;
    for (const auto* id : { "pa", "pb", "pc" })
    {
        const auto file = folder.getChildFile (juce::String ("2025-05-02_12-03-07_Keys_") + id + ".jpeg");
        ASSERT_TRUE (file.replaceWithData (small.data(), small.size()));
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 2 << 30), 0);
        names.insert (file.getFileName());
    }

    // The reload is over for a file once the plug-in has closed it.
    const int watch = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_CLOSE_NOWRITE), 0);

    const auto hostState = wrapForHost (crafted.block());

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (resetPeakResident());
    const auto residentBefore = residentBytesNow();
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    std::set<juce::String> closed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (closed != names && std::chrono::steady_clock::now() < until)
    {
        pollfd entry { watch, POLLIN, 0 };
        if (::poll (&entry, 1, 100) <= 0)
            continue;
        alignas (inotify_event) char events[4096];
        const auto got = ::read (watch, events, sizeof (events));
        for (ssize_t at = 0; at + (ssize_t) sizeof (inotify_event) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + at);
            if (event->len > 0 && names.count (juce::String (event->name)) > 0)
                closed.insert (juce::String (event->name));
            at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
        }
    }
    ::close (watch);
    const auto peakGrowth = (std::int64_t) peakResidentBytes() - (std::int64_t) residentBefore;
    EXPECT_EQ (closed, names) << "the plug-in did not look at every picture's file";
    EXPECT_LT (peakGrowth, (std::int64_t) 64 << 20) << "peak resident growth " << (peakGrowth >> 20) << " MiB";

    // Nothing the project holds is lost: the instance saves the three pictures.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto unwrapped = unwrapFromHost (saved);
    ASSERT_TRUE (unwrapped.has_value());
    const auto& pluginState = *unwrapped;
    Blob pictures;
    pictures.u32 (3).picture ("pa", small).picture ("pb", small).picture ("pc", small);
    const auto expectedPictures = pictures.block();
    const auto stateText = std::string (static_cast<const char*> (pluginState.getData()), pluginState.getSize());
    EXPECT_NE (stateText.find (std::string (static_cast<const char*> (expectedPictures.getData()), expectedPictures.getSize())),
               std::string::npos);

    instance.reset();
    root.deleteRecursively();
}

// Until a host hands its run loop over (for a VST3, with an editor) the
// plug-in's module serves its messages on a thread of its own. That thread
// waits for a message instead of looking for one every millisecond: a loaded
// instance with no editor leaves this process's threads mostly asleep (stock,
// the message thread alone woke about 2,000 times in 2 s; now the whole
// process wakes about 80 times). A slower machine only lowers the count.
TEST_F (Vst3Host, AnInstanceWithoutAnEditorLetsItsThreadsSleep)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    juce::Thread::sleep (1000);

    const auto before = veltrix::test::wakeUpsOfThisProcess();
    juce::Thread::sleep (2000);
    const auto woken = veltrix::test::wakeUpsBetween (before, veltrix::test::wakeUpsOfThisProcess());

    EXPECT_LT (veltrix::test::totalWakeUps (woken), 500) << veltrix::test::describeWakeUps (woken);

    // Messages still reach the instance's state at once.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
}

// The LAN receiver of the built module in a host: clients of other addresses
// of the network hold connections without ever completing a request (heads
// announcing a large body, or a mix of silent, idle and stalled ones), and a
// phone's upload is answered within a second all the same, its picture in
// what the host saves.
TEST_F (Vst3Host, TheLanReceiverAnswersAPhoneBehindClientsHoldingConnections)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto state = veltrix::test::localModeHostState();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->prepareToPlay (48000.0, 256);

    // Its port: the one from 9000 on that this process listens on. The restore
    // and the prepare each start the receiver, the second start replacing
    // the first: the port counts once the same socket has listened for 1 s.
    int port = 0;
    unsigned long socket = 0;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE (veltrix::test::runMessageLoopUntil ([&]
    {
        const auto ports = veltrix::test::listeningPortsHeldBy (getpid(), 9000, 9998);
        const auto now = ports.size() == 1 ? veltrix::test::listeningSocketInode (ports[0]) : 0;

        if (now == 0 || now != socket)
        {
            port = ports.size() == 1 ? ports[0] : 0;
            socket = now;
            since = std::chrono::steady_clock::now();
            return false;
        }

        return std::chrono::steady_clock::now() - since > std::chrono::seconds (1);
    }, 20000));

    const auto jpeg = veltrix::test::encodeJpeg (veltrix::test::makeQuadrantImage (64, 48));
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString();
    int uploads = 0;

    for (const auto holding : { SlotHolding::headsWithoutBody, SlotHolding::mixed })
    {
        for (const int addresses : { 4, 8 })
        {
            SCOPED_TRACE (std::string (nameOf (holding)) + " from " + std::to_string (addresses) + " addresses");
            SlotHolders holders ((std::uint16_t) port, holding, addresses, 8);

            const auto id = "hosted-phone-" + std::to_string (++uploads);
            const auto body = R"({"id":")" + id + R"(","picture":{"dataUrl":")" + dataUrl + R"("}})";
            const auto start = std::chrono::steady_clock::now();
            RawHttpClient phone ((std::uint16_t) port);
            ASSERT_TRUE (phone.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json\r\nContent-Length: "
                                     + std::to_string (body.size()) + "\r\n\r\n" + body));
            const auto reply = phone.receiveResponse (std::chrono::seconds (30));
            const auto waited = std::chrono::steady_clock::now() - start;

            EXPECT_EQ (reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
            EXPECT_LE (waited, std::chrono::seconds (1))
                << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds> (waited).count() << " ms";

            const auto saved = veltrix::test::savedStateOf (*instance);
            ASSERT_TRUE (saved.has_value());
            EXPECT_EQ (saved->pictures.count (id), 1u) << "the picture is not in what the host saves";
        }
    }

    instance->releaseResources();
}
