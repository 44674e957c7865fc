#include "support/AnswerGate.h"
#include "support/CloudFixture.h"
#include "support/LockWaiters.h"
#include "support/StateBlob.h"

#include <functional>

using namespace veltrix::test;
using nlohmann::json;

// A picture whose answer comes in while the mode is switched, the user signs
// out or in, or the host restores another mode: nothing of what was left is
// stored, and the instance can be switched again afterwards.
//
// Each race is made to happen, not hoped for: the test holds the state lock
// while the answer is let through, waits until the job that got it blocks on
// that lock on its way to storing it (its download is over, and nothing tells
// it to stop any more but what it checks under the lock), makes the change
// under the same lock, and only then lets the job on.

namespace
{
constexpr int accountMode = 1, localMode = 2;

struct SwitchRaces : WebServiceFixture
{
    const std::string heldPicture = "/files/held.png";
    const std::string png = asString (encodePng (makeQuadrantImage (64, 48)));
    juce::File pictureFolder;

    void SetUp() override
    {
        WebServiceFixture::SetUp();
        service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"u1@x.test","account_id":"acc-1"}})");
    }

    void signIn (VeltrixAudioProcessor& p)
    {
        p.setSetting ("userToken", "tok-1");
        const juce::ScopedLock sl (p.stateLock());
        statusOf (p)["logged"] = true;
    }

    // Account mode showing a track whose picture p1 is the held one; its download is asked for.
    void downloadInAccountMode (VeltrixAudioProcessor& p)
    {
        showTrack (p, modelWithItems ({ { "p1", pictureItem ("p1", service.baseUrl() + heldPicture) } }));
        signIn (p);
        p.downloadPicture ("p1");
    }

    // Local mode, keeping received pictures as files; the held picture is announced on the websocket.
    void websocketPictureInLocalMode (VeltrixAudioProcessor& p)
    {
        pictureFolder = temporaryHome().getChildFile ("race-pictures-" + juce::Uuid().toString());
        p.setSetting ("localSave", "1");
        p.setSetting ("localSaveFolder", pictureFolder.getFullPathName());
        signIn (p);
        p.addLocalPictureFromWebsocket (juce::JSON::parse (juce::String (json { { "url", service.baseUrl() + heldPicture } }.dump())));
    }

    static void expectNothingHeld (VeltrixAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock());
        EXPECT_TRUE (p.pictureImages.empty());
        EXPECT_TRUE (p.pictureImagesHD.empty());
        EXPECT_TRUE (p.pictureDataUrls.empty());
        EXPECT_TRUE (p.pictureDataUrlsHD.empty());
        EXPECT_TRUE (p.pictureMetadata.empty());
    }
};

// The host restores what it saved for an instance in the given mode, with no
// selection and no pictures.
std::function<void (VeltrixAudioProcessor&)> restoreInMode (int mode)
{
    return [mode] (VeltrixAudioProcessor& p)
    {
        const auto blob = Blob().xmlBlock ("<savedParams mode=\"" + juce::String (mode) + "\"/>").u32 (0).u32 (0).block();
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    };
}

struct Race
{
    const char* name;
    void (SwitchRaces::*ask) (VeltrixAudioProcessor&);   // asks for the held picture
    std::function<void (VeltrixAudioProcessor&)> change; // made while the answer waits to be stored
    int modeAfter;
};
} // namespace

TEST_F (SwitchRaces, NothingAskedForBeforeTheChangeIsStoredAfterIt)
{
    const Race races[] = {
        { "a download, then a switch to local mode", &SwitchRaces::downloadInAccountMode,
          [] (VeltrixAudioProcessor& p) { p.toggleMode (localMode); }, localMode },
        { "a download, then a restore in local mode", &SwitchRaces::downloadInAccountMode, restoreInMode (localMode), localMode },
        { "a websocket picture, then a switch to account mode", &SwitchRaces::websocketPictureInLocalMode,
          [] (VeltrixAudioProcessor& p) { p.toggleMode (accountMode); }, accountMode },
        { "a websocket picture, then a restore in account mode", &SwitchRaces::websocketPictureInLocalMode,
          restoreInMode (accountMode), accountMode },
        { "a websocket picture, then a sign-out", &SwitchRaces::websocketPictureInLocalMode,
          [] (VeltrixAudioProcessor& p) { p.logout(); }, localMode },
        { "a websocket picture, then a sign-in as another user", &SwitchRaces::websocketPictureInLocalMode,
          [] (VeltrixAudioProcessor& p) { p.loginWithToken ("tok-2"); }, localMode },
    };
    constexpr int rounds = 8;

    for (const auto& race : races)
    {
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE (testing::Message() << race.name << ", round " << round + 1);
            settingsFile().getParentDirectory().deleteRecursively();
            service.forget();
            pictureFolder = juce::File();
            AnswerGate gate;
            service.on ("GET", heldPicture, gate.answer (200, png, "image/png"));

            VeltrixAudioProcessor p;
            (this->*race.ask) (p);
            ASSERT_TRUE (service.waitFor ("GET", heldPicture));

            {
                const juce::ScopedLock held (p.stateLock());
                gate.open();
                ASSERT_TRUE (waitUntilAThreadWaitsToTake (p.stateLock())) << "the answer never reached its store";
                race.change (p);
            }
            waitForDownloads (p);

            EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), race.modeAfter);
            expectNothingHeld (p);
            EXPECT_TRUE (p.getLocalPicturesJson().is_null());
            EXPECT_TRUE (p.takeToasts().empty());   // a picture no longer wanted is dropped without a word
            if (pictureFolder != juce::File())
                EXPECT_TRUE (pictureFolder.findChildFiles (juce::File::findFiles, true).isEmpty());

            // Nothing holds the instance in the mode it is in.
            const int other = race.modeAfter == localMode ? accountMode : localMode;
            EXPECT_TRUE (p.canToggleMode());
            p.toggleMode (other);
            EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), other);
            waitForSyncPool (p);
        }
    }
}

// Files from disk and LAN uploads go through the same store: in account mode
// it takes no local picture.
TEST_F (SwitchRaces, ALocalPictureIsRefusedInAccountMode)
{
    VeltrixAudioProcessor p;
    p.setSetting ("localSave", "0");
    p.getStateTree().setProperty ("mode", accountMode, nullptr);
    const auto png = encodePng (makeQuadrantImage (16, 12));

    EXPECT_FALSE (p.addLocalPicture ("f1", "data:image/png;base64," + base64Of (png), nullptr));
    expectNothingHeld (p);

    p.getStateTree().setProperty ("mode", localMode, nullptr);
    EXPECT_TRUE (p.addLocalPicture ("f1", "data:image/png;base64," + base64Of (png), nullptr));
}

// However a picture came to be held without its record (a host's blob may
// carry one), it is listed, it can be deleted, and the switch is allowed again.
TEST_F (SwitchRaces, APictureHeldWithoutARecordCanBeDeleted)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (16, 12));
    const auto blob = Blob().xmlBlock (R"(<savedParams mode="2"/>)").json ("{}").u32 (1).picture ("orphan", jpeg).block();

    VeltrixAudioProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    {
        const juce::ScopedLock sl (p.stateLock());
        ASSERT_EQ (p.pictureImages.count ("orphan"), 1u);
        ASSERT_EQ (p.pictureMetadata.count ("orphan"), 0u);
    }
    EXPECT_TRUE (p.getLocalPicturesJson().contains ("orphan"));
    EXPECT_FALSE (p.canToggleMode());

    p.deleteLocalPicture ("orphan");

    expectNothingHeld (p);
    EXPECT_TRUE (p.canToggleMode());
}

// A sign-out stops at once every job that carries the old token, the picture
// announced on the websocket among them, instead of letting it wait for its
// answer (up to two minutes) with a token no longer the user's.
TEST_F (SwitchRaces, ASignOutStopsEveryJobCarryingTheOldToken)
{
    AnswerGate gate;
    service.on ("GET", heldPicture, gate.answer (200, png, "image/png"));
    service.on ("GET", "/", gate.answer (200, "<html></html>", "text/html"));

    VeltrixAudioProcessor p;
    p.startUserSync ("tok-1");   // requests carry the token from now on
    waitForSyncPool (p);
    websocketPictureInLocalMode (p);
    p.timerCallback();   // the reachability check runs, the user sync waits behind it
    ASSERT_TRUE (service.waitFor ("GET", heldPicture));
    ASSERT_TRUE (service.waitFor ("GET", "/"));
    for (const auto* target : { heldPicture.c_str(), "/" })
        EXPECT_EQ (service.received ("GET", target)[0].header ("Authorization"), "Bearer tok-1") << target;

    p.logout();

    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.downloadPool.getNumJobs() == 0 && p.syncPool.getNumJobs() == 0; }, 10000))
        << "still running: " << p.downloadPool.getNumJobs() << " download and " << p.syncPool.getNumJobs() << " sync jobs";
    EXPECT_EQ (service.received ("GET", "/api/v1/me").size(), 1u);
    gate.open();
    waitForDownloads (p);
    expectNothingHeld (p);
}
