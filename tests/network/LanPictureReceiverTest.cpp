#include <gtest/gtest.h>

#include "core/NamesOnDisk.h"
#include "core/VeltrixAudioProcessor.h"
#include "network/PortBlocker.h"
#include "network/RawHttpClient.h"
#include "network/SlotHolders.h"
#include "platform/http/HttpBodyBuffer.h"
#include "support/ImageFixtures.h"
#include "support/OwnNetworkNamespace.h"
#include "support/PeakResident.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"
#include "support/Sanitizers.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <thread>

using namespace veltrix::test;

namespace
{
const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

std::string badRequestReply (const std::string& message)
{
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string (message.size()) + "\r\n\r\n" + message;
}

std::string post (std::uint16_t port, const std::string& body)
{
    RawHttpClient client (port);
    client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json\r\nContent-Length: "
                 + std::to_string (body.size()) + "\r\n\r\n" + body);
    return client.receiveResponse();
}

// The sanitizers slow everything several times over: the limits of the tests
// that time the receiver grow with them.
using veltrix::test::underSanitizer;

constexpr auto answerLimit = underSanitizer ? std::chrono::milliseconds (3000) : std::chrono::milliseconds (1000);

// A phone's upload of a small picture: the JSON body, and the whole request.
std::string pictureBody (const std::string& id)
{
    static const auto jpeg = encodeJpeg (makeQuadrantImage (64, 48));
    const nlohmann::json upload { { "id", id },
                                  { "picture", { { "dataUrl", "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString() } } } };
    return upload.dump();
}

// paddedTo: the body is made that long with blanks after the JSON value.
std::string pictureUpload (const std::string& id, std::size_t paddedTo = 0)
{
    auto body = pictureBody (id);
    body.resize (std::max (body.size(), paddedTo), ' ');
    return "POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string (body.size()) + "\r\n\r\n" + body;
}

// Whether this process's thread of that name sleeps (waits for a lock, say).
bool threadSleeps (const std::string& name)
{
    bool sleeps = false;

    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;

            const std::string folder = std::string ("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline (std::ifstream (folder + "/comm"), comm);

            if (comm != name)
                continue;

            std::string stat;
            std::getline (std::ifstream (folder + "/stat"), stat);
            const auto state = stat.rfind (") ");
            sleeps = state != std::string::npos && stat.size() > state + 2 && stat[state + 2] == 'S';
        }

        closedir (tasks);
    }

    return sleeps;
}

struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.nonParameterStateChanged)
            ++stateChanges;
    }
    std::atomic<int> stateChanges { 0 };
};

struct LanReceiver : ::testing::Test
{
    void SetUp() override
    {
        settingsFile().getParentDirectory().deleteRecursively();
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->setSetting ("localSaveFolder", temporaryHome().getChildFile ("lan-pictures").getFullPathName());
        processor->prepareToPlay (48000.0, 512);
        waitForListening();
    }

    void TearDown() override { processor.reset(); }

    void waitForListening()
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { const juce::ScopedLock sl (processor->localServerLock); return processor->localPort != 0; }, 10000));
    }

    bool lanConnected()
    {
        const juce::ScopedLock sl (processor->stateLock());
        return processor->statusDocument["status"]["localLanConnected"].get<bool>();
    }

    bool listening()
    {
        const juce::ScopedLock sl (processor->localServerLock);
        return processor->localPort != 0 || processor->localServer.has_value() || processor->bonjourService.has_value();
    }

    bool holdsPicture (const std::string& id)
    {
        const juce::ScopedLock sl (processor->stateLock());
        return processor->pictureDataUrls.count (juce::String (id)) == 1;
    }

    // Runs everything queued on the start worker so far.
    void waitForQueuedStarts()
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        processor->localStarts.queue ([done] { *done = true; });
        ASSERT_TRUE (runMessageLoopUntil ([done] { return done->load(); }, 20000));
    }

    std::unique_ptr<VeltrixAudioProcessor> processor;
};
} // namespace

TEST_F (LanReceiver, FirstPrepareStartsListeningInLocalMode)
{
    EXPECT_GE (processor->localPort, 9000);
    EXPECT_LE (processor->localPort, 9998);
    EXPECT_TRUE (lanConnected());
    EXPECT_TRUE (processor->bonjourService.has_value());
}

TEST_F (LanReceiver, ValidUploadIsStoredAnnouncedAndAnswered)
{
    HostListener host;
    processor->addListener (&host);
    TriggerRecorder rec (processor->getStateTree());

    const auto jpeg = encodeJpeg (makeQuadrantImage (64, 48));
    const nlohmann::json upload { { "id", "phone-1" }, { "description", "Patchbay" },
                                  { "picture", { { "dataUrl", "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString() } } } };

    EXPECT_EQ (post (processor->localPort, upload.dump()), okReply);

    {
        const juce::ScopedLock sl (processor->stateLock());
        ASSERT_EQ (processor->pictureDataUrls.count ("phone-1"), 1u);
        EXPECT_EQ (processor->pictureMetadata.at ("phone-1").description.value_or (""), "Patchbay");
    }
    const auto toasts = processor->takeToasts();
    ASSERT_EQ (toasts.size(), 1u);
    EXPECT_EQ (toasts[0], (nlohmann::json { { "type", "success" }, { "message", "A new picture has been received" } }));
    EXPECT_GE (host.stateChanges.load(), 1);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.values().size() >= 2; }));
    EXPECT_TRUE (rec.values()[0].isInt64());
    EXPECT_EQ (rec.values()[1].toString(), "toasts");
    processor->removeListener (&host);
}

TEST_F (LanReceiver, BadBodiesGetTheirRepliesAndStoreNothing)
{
    using json = nlohmann::json;
    const std::string image = "data:image/png;base64," + juce::Base64::toBase64 ("abc", 3).toStdString();

    struct Case { const char* what; std::string body; std::string reply; const char* toast; };
    const Case cases[] = {
        { "not JSON", "not json",
          badRequestReply ("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value"
                           " - invalid literal; last read: 'no'"), nullptr },
        { "empty object", "{}", okReply, nullptr },
        { "array", "[]", okReply, nullptr },
        { "id null", R"({"id":null,"picture":{"dataUrl":"x"}})", okReply, nullptr },
        { "id a number", R"({"id":5,"picture":{"dataUrl":"x"}})",
          badRequestReply ("[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is number"), nullptr },
        { "picture missing", R"({"id":"a"})",
          badRequestReply ("[json.exception.out_of_range.403] key 'picture' not found"), nullptr },
        { "description a number", R"({"id":"a","picture":{"dataUrl":"x"},"description":3})",
          badRequestReply ("[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is number"), nullptr },
        { "not an image", json { { "id", "a" }, { "picture", { { "dataUrl", image } } } }.dump(), okReply, "An error occured" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (post (processor->localPort, c.body), c.reply) << c.what;

        const auto toasts = processor->takeToasts();
        if (c.toast == nullptr)
            EXPECT_TRUE (toasts.empty()) << c.what;
        else
            EXPECT_EQ (toasts, std::vector<json> { (json { { "type", "error" }, { "message", c.toast } }) }) << c.what;
    }

    const juce::ScopedLock sl (processor->stateLock());
    EXPECT_TRUE (processor->pictureDataUrls.empty());
    EXPECT_TRUE (processor->pictureMetadata.empty());
}

TEST_F (LanReceiver, OversizedUploadIsRefusedWithoutBeingBuffered)
{
    const std::size_t limit = std::size_t { 64 } * 1024 * 1024;
    RawHttpClient client (processor->localPort);
    client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: " + std::to_string (limit + 1) + "\r\n\r\n");
    client.send (std::string (64 * 1024, 'a'));

    const auto reply = client.receiveUntilClosed();
    EXPECT_EQ (reply.rfind ("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_TRUE (client.closedByServer());
    EXPECT_LT (processor->localServer->getLargestBufferedRequest(), std::size_t { 1024 * 1024 });

    // The receiver goes on serving.
    EXPECT_EQ (post (processor->localPort, "{}"), okReply);
}

// Requests are read on many connections at once: a phone's upload is answered
// at once whatever other clients of the network hold open, and a stalled
// client is still cut off at its time-out.
TEST_F (LanReceiver, UploadsAreAnsweredAtOnceBehindIdleAndStalledClients)
{
    struct Case
    {
        const char* what;
        int connections;
        std::string sent;
        bool cutOffAtRequestTimeOut;
    };

    const Case cases[] = {
        { "nothing sent", 1, "", true },
        { "half a header", 1, "POST /picture HTTP/1.1\r\nHost: ph", true },
        { "a header promising a body that never comes", 1,
          "POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000\r\n\r\n{\"id\":", false },
        { "12 idle connections", 12, "", false },
        { "200 idle connections", 200, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::unique_ptr<RawHttpClient>> others;

        for (int i = 0; i < c.connections; ++i)
        {
            others.push_back (std::make_unique<RawHttpClient> (processor->localPort));
            ASSERT_TRUE (others.back()->send (c.sent));
        }

        RawHttpClient phone (processor->localPort);
        ASSERT_TRUE (phone.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: 2\r\n\r\n{}"));
        // A receiver that waits for the others would answer only once they are
        // cut off at the 5 s request time-out; 4 s leaves a slow (sanitizer)
        // build room to accept and close the others first.
        EXPECT_EQ (phone.receiveResponse (std::chrono::seconds (4)), okReply) << "not answered before the others' time-out";

        if (c.cutOffAtRequestTimeOut)
        {
            EXPECT_EQ (others.front()->receiveUntilClosed (std::chrono::seconds (15)), "");
            EXPECT_TRUE (others.front()->closedByServer()) << "the stalled client was never cut off";
        }
    }
}

// A body nested deeper than any upload is refused before it is parsed: what it
// costs is its own bytes, not a parse tree many times their size. The most the
// process holds while it reads and refuses the body counts: memory a parse
// tree took is given back once it is gone.
TEST_F (LanReceiver, DeeplyNestedBodyIsRefusedWithoutGrowingTheProcess)
{
    const std::string body (20 * 1024 * 1024, '[');
    ASSERT_TRUE (resetPeakResident());
    const auto before = residentBytesNow();

    // Sent as it is, without a copy of the request on this side.
    RawHttpClient client (processor->localPort);
    client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json\r\nContent-Length: "
                 + std::to_string (body.size()) + "\r\n\r\n");
    client.send (body);
    EXPECT_EQ (client.receiveResponse(), badRequestReply ("JSON nested deeper than 512 levels"));

    const auto peak = peakResidentBytes();
    EXPECT_LE (peak, before + 50 * 1024 * 1024) << "grew from " << before << " to at most " << peak << " bytes";
    RecordProperty ("residentGrowthBytes", std::to_string ((long long) peak - (long long) before));
    EXPECT_TRUE (processor->takeToasts().empty());

    // Nesting up to the limit is still read as JSON.
    EXPECT_EQ (post (processor->localPort, std::string (512, '[') + std::string (512, ']')), okReply);
}

// An id goes into the picture's file name: one that a file name cannot hold
// is refused with 400 and changes nothing, a stored picture of a similar id
// included; other ids keep their answers.
TEST_F (LanReceiver, IdsThatCannotNameAFileAreRefused)
{
    using json = nlohmann::json;
    const auto jpeg = encodeJpeg (makeQuadrantImage (16, 16));
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString();
    const auto upload = [&] (const std::string& id) { return json { { "id", id }, { "picture", { { "dataUrl", dataUrl } } } }.dump(); };

    ASSERT_EQ (post (processor->localPort, upload ("a")), okReply);
    processor->takeToasts();
    const auto folder = processor->getLocalFolderFile (true);
    ASSERT_EQ (findFilesOfPicture (folder, "a").size(), 1);

    // The default track title "Track" leaves 224 bytes of a 255-byte name to the id.
    const std::string longest (224, 'x');
    const std::string badCharacter = "picture id holds a character that cannot be in a file name";
    const std::string tooLong = "picture id is too long for a file name";

    struct Case { const char* what; std::string id; std::string reply; };
    const Case cases[] = {
        { "NUL inside", std::string ("a\0b", 3), badRequestReply (badCharacter) },
        { "NUL alone", std::string (1, '\0'), badRequestReply (badCharacter) },
        { "slash", "a/b", badRequestReply (badCharacter) },
        { "backslash", "a\\b", badRequestReply (badCharacter) },
        { "colon", "a:b", badRequestReply (badCharacter) },
        { "control character", "a\x01", badRequestReply (badCharacter) },
        { "one byte over the name", longest + "x", badRequestReply (tooLong) },
        { "300 characters", std::string (300, 'y'), badRequestReply (tooLong) },
        { "10,000 characters", std::string (10000, 'z'), badRequestReply (tooLong) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (post (processor->localPort, upload (c.id)), c.reply);
        EXPECT_TRUE (processor->takeToasts().empty());
    }

    {
        const juce::ScopedLock sl (processor->stateLock());
        EXPECT_EQ (processor->pictureMetadata.size(), 1u);
        EXPECT_EQ (processor->pictureDataUrls.count ("a"), 1u);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // The longest id a name can hold is kept, in memory and on disk.
    EXPECT_EQ (post (processor->localPort, upload (longest)), okReply);
    EXPECT_EQ (findFilesOfPicture (folder, longest).size(), 1);

    // An empty id is the store's to refuse, as before.
    processor->takeToasts();
    EXPECT_EQ (post (processor->localPort, upload ("")), okReply);
    EXPECT_EQ (processor->takeToasts(), std::vector<json> { (json { { "type", "error" }, { "message", "An error occured" } }) });
}

// Other processes (a host with the plug-in, a second test run) take ports from
// 9000 too, and may let them go at any moment; what is certain is only that the
// receiver never lands on a port this test holds: the first five free ones.
TEST_F (LanReceiver, PortSearchSkipsTakenPorts)
{
    processor->disableLocal();

    // The ports are held in a network namespace of this test's own: in the
    // machine's, holding them would take them from a DAW's receiver or
    // another test run for that moment. The receiver's next start binds from
    // this thread, and so in the same namespace, where nothing else holds any.
    if (const auto why = enterOwnNetworkNamespace(); ! why.empty())
    {
        if (ownNetworkNamespaceIsRequired())
            FAIL() << "VELTRIX_REQUIRE_NAMESPACES is set, but " << why;
        GTEST_SKIP() << why;
    }

    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (std::uint16_t p = 9000; p < 9005; ++p)
    {
        blockers.push_back (std::make_unique<PortBlocker> (p));
        ASSERT_TRUE (blockers.back()->held) << "port " << p << " is taken in a namespace of the test's own";
    }

    processor->enableLocal();
    EXPECT_EQ (processor->localPort, 9005);
    EXPECT_TRUE (lanConnected());
    EXPECT_EQ (post (processor->localPort, "{}"), okReply);
}

TEST_F (LanReceiver, DisableWhileListening)
{
    // A client connected to this receiver before it stops: its connection is
    // what tells that this receiver stopped serving (the port itself may be
    // taken by another test process the moment it is free).
    RawHttpClient connected (processor->localPort);
    ASSERT_TRUE (connected.send ("POST /picture HTTP/1.1\r\nHost: phone\r\n"));
    TriggerRecorder rec (processor->getStateTree());

    processor->disableLocal();
    EXPECT_EQ (processor->localPort, 0);
    EXPECT_FALSE (lanConnected());
    EXPECT_FALSE (processor->bonjourService.has_value());
    EXPECT_FALSE (processor->localServer.has_value());
    EXPECT_EQ (rec.values().size(), 1);

    EXPECT_EQ (connected.receiveUntilClosed (std::chrono::seconds (30)), "");
    EXPECT_TRUE (connected.closedByServer()) << "the stopped receiver still holds its connection";

    processor->disableLocal();          // off already: no further trigger
    EXPECT_EQ (rec.values().size(), 1);
}

TEST_F (LanReceiver, RenamingTheTrackKeepsThePortAndRestartsWhenOff)
{
    const auto port = processor->localPort;
    processor->updateLocalTrackTitle ("Vocals");
    EXPECT_EQ (processor->localPort, port);
    ASSERT_TRUE (processor->bonjourService.has_value());
    EXPECT_TRUE (processor->bonjourService->getServiceName().endsWith ("-Vocals"));

    processor->disableLocal();
    processor->updateLocalTrackTitle ("Drums");
    waitForListening();
    EXPECT_TRUE (lanConnected());
}

TEST_F (LanReceiver, UnpreparedInstanceNeverListens)
{
    VeltrixAudioProcessor unprepared;
    unprepared.enableLocal();
    EXPECT_EQ (unprepared.localPort, 0);
    EXPECT_FALSE (unprepared.localServer.has_value());
}

TEST_F (LanReceiver, DestroyingTheProcessorDuringAnUploadEndsCleanly)
{
    RawHttpClient client (processor->localPort);
    client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000000\r\n\r\n{\"id\":\"x\",");

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (3));

    client.receiveUntilClosed (std::chrono::seconds (2));
    EXPECT_TRUE (client.closedByServer());
}

// Clients of the network hold connections without ever completing a request,
// from one address or several: a phone's upload from another address is
// answered at once all the same, and its picture kept. Each address tries 8
// connections. Behind bodies that burst and stall, the upload is a larger one
// (8 MiB): from eight addresses the bursts fill what bodies may hold at once,
// and the upload needs more than is left beside them.
TEST_F (LanReceiver, AnUploadIsAnsweredAtOnceBehindClientsHoldingConnections)
{
    struct Row
    {
        SlotHolding holding;
        std::chrono::milliseconds before; // from the holders' last send to the upload
        std::size_t uploadSize;
    };

    const Row rows[] = {
        { SlotHolding::silent, {}, 0 },
        { SlotHolding::headsWithoutBody, {}, 0 },
        { SlotHolding::tricklingBodies, {}, 0 },
        { SlotHolding::idleKeepAlives, {}, 0 },
        { SlotHolding::halfHeads, {}, 0 },
        { SlotHolding::mixed, {}, 0 },
        // Once they have stalled for a moment, the upload takes their room.
        { SlotHolding::burstsThenStall, std::chrono::milliseconds (1500), 8 * 1024 * 1024 },
    };

    int uploads = 0;

    for (const auto& row : rows)
    {
        for (const int addresses : { 1, 4, 8 })
        {
            SCOPED_TRACE (std::string (nameOf (row.holding)) + " from " + std::to_string (addresses) + " addresses");
            SlotHolders holders (processor->localPort, row.holding, addresses, 8);
            std::this_thread::sleep_for (row.before);

            const auto id = "phone-" + std::to_string (++uploads);
            const auto start = std::chrono::steady_clock::now();
            RawHttpClient phone (processor->localPort);
            ASSERT_TRUE (phone.send (pictureUpload (id, row.uploadSize)));
            const auto reply = phone.receiveResponse (std::chrono::seconds (30));
            const auto waited = std::chrono::steady_clock::now() - start;

            EXPECT_EQ (reply, okReply);
            EXPECT_LE (std::chrono::duration_cast<std::chrono::milliseconds> (waited).count(), answerLimit.count());
            EXPECT_TRUE (holdsPicture (id));
        }
    }

    // The holders are gone: what their bodies held is given back.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor->localServer->getBodyBytesHeld() == 0; }, 20000));
}

// 32 connections send 60 MiB bodies at once: the bodies held together never
// exceed the receiver's budget (two uploads of the largest size), nor does
// the process grow by more; those that do not fit are answered 503, and
// nothing stored is lost.
TEST_F (LanReceiver, BodiesHeldAtOnceStayWithinTheBudget)
{
    constexpr std::size_t budget = std::size_t { 128 } * 1024 * 1024;
    constexpr std::size_t bodySize = std::size_t { 60 } * 1024 * 1024;
    const std::string chunk (1024 * 1024, 'x');

    ASSERT_EQ (post (processor->localPort, pictureBody ("kept")), okReply);
    processor->takeToasts();

    ASSERT_TRUE (resetPeakResident());
    const auto before = peakResidentBytes();

    std::vector<std::string> answers (32);
    {
        std::vector<std::thread> senders;

        for (int i = 0; i < 32; ++i)
        {
            senders.emplace_back ([&, i]
            {
                RawHttpClient client (processor->localPort, SlotHolders::address (i % 8));
                if (! client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: " + std::to_string (bodySize) + "\r\n\r\n"))
                    return;

                // Until the whole body is sent or the receiver has answered.
                for (std::size_t sent = 0; sent < bodySize && ! client.hasSomethingToRead(); sent += chunk.size())
                    if (! client.send (chunk))
                        break;

                answers[(std::size_t) i] = client.receiveResponse (std::chrono::seconds (60));
            });
        }

        for (auto& sender : senders)
            sender.join();
    }

    const auto growth = peakResidentBytes() - before;
    RecordProperty ("peakResidentGrowthBytes", std::to_string (growth));
    RecordProperty ("peakBodyBytesHeld", std::to_string (processor->localServer->getPeakBodyBytesHeld()));

    int refused = 0;
    for (const auto& answer : answers)
    {
        // A body that came whole is not JSON: 400.
        const bool clear = answer.rfind ("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 || answer.rfind ("HTTP/1.1 400 Bad Request\r\n", 0) == 0;
        EXPECT_TRUE (clear) << answer.substr (0, 200);
        refused += answer.rfind ("HTTP/1.1 503", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE (refused, 1);

    EXPECT_LE (processor->localServer->getPeakBodyBytesHeld(), budget);

    // The process holds the bodies and little else: 4 MiB covers what this
    // test's 32 sending threads take themselves. (Under the sanitizers memory
    // is kept a while after it is freed.)
    if (! underSanitizer)
        EXPECT_LE (growth, budget + 4 * 1024 * 1024) << "the process grew by " << growth / (1024 * 1024) << " MiB";

    EXPECT_TRUE (holdsPicture ("kept"));
    EXPECT_TRUE (processor->takeToasts().empty());
    RawHttpClient next (processor->localPort);
    ASSERT_TRUE (next.send (pictureUpload ("after")));
    EXPECT_EQ (next.receiveResponse(), okReply);
    EXPECT_TRUE (holdsPicture ("after"));
}

// A client that connects and sends nothing, part of a head, or nothing more
// after an answer is cut off at the 5 s request time-out: not before, and
// not long after. All three are timed at once.
TEST_F (LanReceiver, TheRequestTimeOutIsFiveSeconds)
{
    struct Row { const char* what; std::string first; bool answered; };
    const Row rows[] = {
        { "nothing sent", "", false },
        { "half a head", "POST /picture HTTP/1.1\r\nHost: ph", false },
        { "idle after an answer", "POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Length: 2\r\n\r\n{}", true },
    };

    std::vector<std::chrono::steady_clock::duration> waited (std::size (rows));
    std::vector<char> closed (std::size (rows));   // not vector<bool>: each thread writes its own element
    std::vector<std::thread> clients;

    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        clients.emplace_back ([&, i]
        {
            auto start = std::chrono::steady_clock::now();
            RawHttpClient client (processor->localPort, SlotHolders::address ((int) i));
            client.send (rows[i].first);

            if (rows[i].answered)
            {
                EXPECT_EQ (client.receiveResponse(), okReply) << rows[i].what;
                start = std::chrono::steady_clock::now();
            }

            EXPECT_EQ (client.receiveUntilClosed (std::chrono::seconds (20)), "") << rows[i].what;
            waited[i] = std::chrono::steady_clock::now() - start;
            closed[i] = client.closedByServer();
        });
    }

    for (auto& client : clients)
        client.join();

    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i].what);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (waited[i]).count();
        ASSERT_TRUE (closed[i]) << "never cut off";
        EXPECT_GE (ms, 4500);
        EXPECT_LE (ms, 6000);
    }
}

// Memory running out while one upload is read costs that upload only: it is
// answered 503 (or closed), and the receiver goes on listening and storing.
TEST_F (LanReceiver, MemoryRunningOutCostsOneConnection)
{
    const auto port = processor->localPort;

    HttpBodyBuffer::failNextAllocationForTesting();
    RawHttpClient failing (port);
    ASSERT_TRUE (failing.send (pictureUpload ("lost")));
    const auto reply = failing.receiveUntilClosed();
    EXPECT_TRUE (reply.empty() || reply.rfind ("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0) << reply;
    EXPECT_TRUE (failing.closedByServer());
    EXPECT_FALSE (holdsPicture ("lost"));

    RawHttpClient next (port);
    ASSERT_TRUE (next.send (pictureUpload ("next")));
    EXPECT_EQ (next.receiveResponse(), okReply);
    EXPECT_TRUE (holdsPicture ("next"));
    EXPECT_EQ (processor->localPort, port);
    EXPECT_TRUE (lanConnected());
}

// A server that stops serving on its own leaves no receiver that says it
// listens: the port goes to 0, the status says not connected with a general
// trigger, the advertisement goes, and a start brings it back.
TEST_F (LanReceiver, AReceiverThatStopsOnItsOwnSaysSoAndStartsAgain)
{
    TriggerRecorder rec (processor->getStateTree());

    processor->localServer->stop();   // as a failure of the server would

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! listening() && ! lanConnected(); }, 20000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.values().size() >= 1; }));
    EXPECT_TRUE (rec.values()[0].isInt64());

    processor->updateLocalTrackTitle ("Again");   // in local mode, with nothing listening: a start
    waitForListening();
    EXPECT_TRUE (lanConnected());
    EXPECT_TRUE (processor->bonjourService.has_value());
    EXPECT_EQ (post (processor->localPort, "{}"), okReply);
}

// A start queued before a disableLocal never leaves the receiver listening,
// however the two meet: the start looks at what disableLocal changes under
// the lock that both take.
TEST_F (LanReceiver, AStartQueuedBeforeADisableNeverListensAfterIt)
{
    // The start has reached the lock and waits for it, the disable comes
    // meanwhile (on the thread that holds the lock): the start must not
    // listen when it gets the lock.
    for (int i = 0; i < 20; ++i)
    {
        processor->disableLocal();
        {
            const juce::ScopedLock held (processor->localServerLock);
            auto reached = std::make_shared<std::atomic<bool>> (false);
            processor->localStarts.queue ([reached] { *reached = true; });
            processor->queueEnableLocal();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return reached->load() && threadSleeps ("LocalStart"); }, 20000));
            processor->disableLocal();
        }
        waitForQueuedStarts();
        ASSERT_FALSE (listening()) << "try " << i;
        ASSERT_FALSE (lanConnected()) << "try " << i;
    }

    // Free-running: the disable meets the queued start at any point of its run.
    for (int i = 0; i < 200; ++i)
    {
        processor->disableLocal();
        processor->queueEnableLocal();
        std::this_thread::sleep_for (std::chrono::microseconds ((i * 37) % 2000));
        processor->disableLocal();
        waitForQueuedStarts();
        ASSERT_FALSE (listening()) << "try " << i;
        ASSERT_FALSE (lanConnected()) << "try " << i;
    }

    // And a start after them all listens.
    processor->queueEnableLocal();
    waitForListening();
}
