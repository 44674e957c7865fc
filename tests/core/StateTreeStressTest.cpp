#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "network/RawHttpClient.h"
#include "support/CloudFixture.h"
#include "support/ImageFixtures.h"
#include "support/TestHome.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The state tree is changed by the host's threads (prepare, track properties,
// restore), by the LAN receiver's thread (the picture store) and by the message
// thread (triggers), all at once. Run under ThreadSanitizer this shows whether
// every one of those changes is kept apart from the others.

using namespace veltrix::test;

namespace
{
// Listens the way the editor does: on the message thread, reading the value it is
// told about under the state lock, and dispatching without it.
struct LockedTriggerListener : juce::ValueTree::Listener
{
    explicit LockedTriggerListener (VeltrixAudioProcessor& p) : processor (p), tree (p.getStateTree())
    {
        tree.addListener (this);
    }
    ~LockedTriggerListener() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        if (id.toString() != "trigger")
            return;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;

        juce::String value;
        {
            const juce::ScopedLock sl (processor.stateLock());
            value = t.getProperty (id).toString();
        }
        if (value == "pictures")
            ++pictures;
        else if (value != "null")
            ++others;
    }

    VeltrixAudioProcessor& processor;
    juce::ValueTree& tree;
    int pictures = 0, others = 0;
    bool offMessageThread = false;
};

std::uint16_t receiverPort (VeltrixAudioProcessor& p)
{
    const juce::ScopedLock sl (p.localServerLock);
    return p.localPort;
}

// The receiver's answer to one upload; none when the connection failed: the
// receiver closed between finding its port and connecting, or closed the
// connection before answering (a restore restarts it). An answer that does
// not come within 30 s is an empty one.
std::optional<std::string> upload (std::uint16_t port, const std::string& id, const std::string& dataUrl)
{
    const auto body = R"({"id":")" + id + R"(","picture":{"dataUrl":")" + dataUrl + R"(","description":"d"}})";

    try
    {
        RawHttpClient client (port);
        const bool sent = client.send ("POST /picture HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json\r\nContent-Length: "
                                       + std::to_string (body.size()) + "\r\n\r\n" + body);
        auto answer = client.receiveResponse (std::chrono::seconds (30));
        if (answer.empty() && (! sent || client.closedByServer()))
            return std::nullopt;
        return answer;
    }
    catch (const std::runtime_error&)
    {
        return std::nullopt;
    }
}
} // namespace

TEST (StateTreeStress, HostCallsUploadsAndTriggersAtOnce)
{
    settingsFile().getParentDirectory().deleteRecursively();
    auto processor = std::make_unique<VeltrixAudioProcessor>();
    auto& p = *processor;
    p.setSetting ("localSave", "0");
    LockedTriggerListener listener (p);

    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return receiverPort (p) != 0; }, 30000));

    const auto jpeg = encodeJpeg (makeQuadrantImage (32, 24));
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString();

    std::atomic<bool> hostDone { false }, uploadsDone { false };
    std::atomic<int> accepted { 0 };
    std::vector<std::string> otherAnswers;   // written by the phone's thread alone, read after it is joined
    constexpr int hostRounds = 200, uploads = 40;

    std::thread host ([&]
    {
        for (int i = 0; i < hostRounds; ++i)
        {
            p.prepareToPlay (48000.0, 512);

            juce::AudioProcessor::TrackProperties track;
            track.name = "Track " + juce::String (i % 7);
            p.updateTrackProperties (track);

            juce::MemoryBlock state;
            p.getStateInformation (state);
            if (i % 10 == 9)
                p.setStateInformation (state.getData(), (int) state.getSize());
        }
        hostDone = true;
    });

    std::thread phone ([&]
    {
        for (int i = 0; i < uploads; ++i)
        {
            // A restore restarts the receiver; the phone finds it again, as it would by
            // DNS-SD, and tries again only when it could not reach it: any answer counts.
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                const auto port = receiverPort (p);
                const auto answer = port != 0 ? upload (port, "up" + std::to_string (i), dataUrl) : std::nullopt;
                if (! answer.has_value())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                    continue;
                }
                if (answer->rfind ("HTTP/1.1 200", 0) == 0)
                    ++accepted;
                else
                    otherAnswers.push_back (answer->empty() ? "no answer within 30 s" : answer->substr (0, 200));
                break;
            }
        }
        uploadsDone = true;
    });

    // The message thread writes triggers itself, as the page's natives do, while it
    // runs the ones the other threads post. The limit lies well inside the test
    // runner's own (300 s), so that a deadlock fails here with a message.
    constexpr int limitMs = 150000;
    const bool finished = runMessageLoopUntil ([&]
    {
        p.triggerChange ("pictures");
        p.triggerChange();
        return hostDone && uploadsDone;
    }, limitMs);

    if (! finished)
    {
        // A thread that is stuck cannot be joined, and the processor cannot go
        // while it runs: the process ends here, after the failure is reported.
        ADD_FAILURE() << "the host's calls " << (hostDone ? "finished" : "did not finish")
                      << " and the uploads " << (uploadsDone ? "finished" : "did not finish")
                      << " within " << limitMs / 1000 << " s (" << accepted.load() << " of " << uploads
                      << " uploads accepted): a deadlock or a stall between the state tree's users";
        std::fflush (stdout);
        std::_Exit (1);
    }

    host.join();
    phone.join();

    // What the other threads posted last still arrives.
    const int picturesBefore = listener.pictures;
    std::thread last ([&] { p.triggerChange ("pictures"); });
    last.join();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.pictures > picturesBefore; }));

    EXPECT_FALSE (listener.offMessageThread);
    EXPECT_GT (listener.others, 0);
    EXPECT_EQ (accepted.load(), uploads);
    EXPECT_TRUE (otherAnswers.empty()) << "answers other than 200: " << ::testing::PrintToString (otherAnswers);

    // A restore replaces the pictures with the blob's, so uploads accepted between a
    // save and its restore are gone by design; what is held is whole, and a save
    // carries exactly that.
    std::vector<juce::String> held;
    {
        const juce::ScopedLock sl (p.stateLock());
        for (const auto& [id, image] : p.pictureImages)
        {
            held.push_back (id);
            EXPECT_TRUE (image.isValid()) << id;
            EXPECT_EQ (p.pictureDataUrls.count (id), 1u) << id;
            EXPECT_EQ (p.pictureMetadata.count (id), 1u) << id;
        }
    }
    EXPECT_FALSE (held.empty());

    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto restored = std::make_unique<VeltrixAudioProcessor>();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    std::vector<juce::String> restoredIds;
    {
        const juce::ScopedLock sl (restored->stateLock());
        for (const auto& [id, image] : restored->pictureImages)
            restoredIds.push_back (id);
    }
    EXPECT_EQ (restoredIds, held);
}

// The full-size reload that every local-mode restore starts runs on its own
// threads while the host saves and restores again, pictures arrive and are
// deleted, and the message thread reads the full-size pictures as the
// full-screen window does.
TEST (StateTreeStress, FullSizeReloadBesideSavesRestoresAndEdits)
{
    settingsFile().getParentDirectory().deleteRecursively();
    const auto root = temporaryHome().getChildFile ("stress-pictures-" + juce::Uuid().toString());
    auto processor = std::make_unique<VeltrixAudioProcessor>();
    auto& p = *processor;
    p.setSetting ("localSaveFolder", root.getFullPathName());
    p.setSetting ("resizeMaxDimensionLocal", "40");

    const auto jpeg = encodeJpeg (makeQuadrantImage (160, 120));
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size());
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (p.addLocalPicture ("kept" + juce::String (i), dataUrl, nullptr));

    std::atomic<bool> hostDone { false }, editsDone { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 30; ++i)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            p.setStateInformation (state.getData(), (int) state.getSize());
        }
        hostDone = true;
    });
    std::thread edits ([&]
    {
        for (int i = 0; i < 20; ++i)
        {
            const auto id = "passing" + juce::String (i % 3);
            p.addLocalPicture (id, dataUrl, nullptr);
            p.deleteLocalPicture (id);
        }
        editsDone = true;
    });

    int shown = 0;
    const bool finished = runMessageLoopUntil ([&]
    {
        std::vector<FullSizePicture> held;
        {
            const juce::ScopedLock sl (p.stateLock());
            for (const auto& [id, picture] : p.pictureImagesHD)
                held.push_back (picture);
        }
        for (const auto& picture : held)
            shown += picture.getImage().isValid() ? 1 : 0;
        return hostDone && editsDone;
    }, 300000);
    host.join();
    edits.join();
    ASSERT_TRUE (finished);

    // The last restore's reload ends with every kept picture held full size.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.fullSizeReload.isBusy(); }, 120000));
    {
        const juce::ScopedLock sl (p.stateLock());
        for (int i = 0; i < 6; ++i)
        {
            const auto id = "kept" + juce::String (i);
            ASSERT_EQ (p.pictureImagesHD.count (id), 1u) << id;
            EXPECT_EQ (p.pictureImagesHD.at (id).getWidth(), 160) << id;
            EXPECT_NE (p.pictureImagesHD.at (id).getSourceFile(), juce::File()) << id;   // the file's own image
            EXPECT_TRUE (p.pictureDataUrlsHD.at (id).toString().startsWith ("data:image/jpeg;base64,")) << id;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (p.pictureImagesHD.count ("passing" + juce::String (i)), 0u);
    }
    EXPECT_GT (shown, 0);

    processor.reset();
    root.deleteRecursively();
}

// Mode switches while the pictures of the mode being left come in: a track's
// pictures downloading on the download pool when local mode is chosen,
// pictures announced on the websocket when account mode is, while the host
// saves the state on its own thread. After every switch nothing of the mode
// left is held, and the next switch is allowed.
TEST (StateTreeStress, ModeSwitchesWhilePicturesComeIn)
{
    settingsFile().getParentDirectory().deleteRecursively();
    FakeWebService service;
    ScopedWebServiceBase base (service.baseUrl());
    const auto jpeg = asString (encodeJpeg (makeQuadrantImage (48, 36)));
    nlohmann::json items = nlohmann::json::object();
    for (int i = 0; i < 16; ++i)
    {
        const auto id = "i" + std::to_string (i);
        service.answer ("GET", "/files/" + id + ".jpg", 200, jpeg, "image/jpeg");
        items[id] = pictureItem (id, service.baseUrl() + "/files/" + id + ".jpg");
    }
    service.answer ("GET", "/uploads/w.jpg", 200, jpeg, "image/jpeg");
    service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"u1@x.test","account_id":"acc-1"}})");

    auto processor = std::make_unique<VeltrixAudioProcessor>();
    auto& p = *processor;
    p.setSetting ("localSave", "0");
    p.setSetting ("userToken", "tok-1");
    {
        const juce::ScopedLock sl (p.stateLock());
        p.statusDocument["status"]["logged"] = true;
    }

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        while (! done)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const auto heldWithoutRecord = [&p]
    {
        const juce::ScopedLock sl (p.stateLock());
        int count = 0;
        for (const auto& [id, picture] : p.pictureImages)
            count += p.pictureMetadata.count (id) == 0 ? 1 : 0;
        return count;
    };
    const auto settle = [&p] { return runMessageLoopUntil ([&p] { return p.downloadPool.getNumJobs() == 0; }, 60000); };

    juce::Random random (7);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round + 1);

        // Account mode, the track selected: its pictures start downloading.
        showTrack (p, modelWithItems (items));
        p.loadSelectedTrackPictures();
        runMessageLoopUntil ([] { return false; }, random.nextInt (25));
        p.toggleMode (2);
        ASSERT_TRUE (settle());
        EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), 2);
        EXPECT_EQ (heldWithoutRecord(), 0) << "cloud pictures held in local mode";

        // Local mode: pictures announced on the websocket start downloading.
        for (int i = 0; i < 4; ++i)
            p.addLocalPictureFromWebsocket (juce::JSON::parse (juce::String (nlohmann::json { { "url", service.baseUrl() + "/uploads/w.jpg" } }.dump())));
        runMessageLoopUntil ([] { return false; }, random.nextInt (25));
        p.toggleMode (1);
        ASSERT_TRUE (settle());
        if ((int) p.getStateTree().getProperty ("mode") == 2)
        {
            // Refused, since pictures had come in first: they are local pictures with their records.
            EXPECT_EQ (heldWithoutRecord(), 0);
            std::vector<juce::String> ids;
            {
                const juce::ScopedLock sl (p.stateLock());
                for (const auto& [id, record] : p.pictureMetadata)
                    ids.push_back (id);
            }
            for (const auto& id : ids)
                p.deleteLocalPicture (id);
            p.toggleMode (1);
        }
        EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), 1);
        const juce::ScopedLock sl (p.stateLock());
        EXPECT_TRUE (p.pictureImages.empty()) << "local pictures held in account mode";
    }

    done = true;
    host.join();
    processor.reset();
}
