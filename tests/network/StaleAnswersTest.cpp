#include "support/AnswerGate.h"
#include "support/CloudFixture.h"

#include "network/PictureDownloaderJob.h"
#include "network/UserSyncJob.h"


using namespace veltrix::test;
using nlohmann::json;

// Answers that arrive after what they were asked under has changed (the user,
// the selected track, the mode) change nothing.

namespace
{
constexpr const char* userAnswer = R"({"user":{"id":"u1","email":"u1@x.test","account_id":"acc-1"}})";

// Waits for a pool to empty without running the message loop, so that what its
// jobs posted is still waiting when it returns.
bool waitForPoolWithoutMessages (juce::ThreadPool& pool)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (pool.getNumJobs() > 0)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

struct StaleAnswers : WebServiceFixture
{
    // Serves a small PNG at /files/p1.png once the gate opens; returns its address.
    std::string servePictureBehind (AnswerGate& gate)
    {
        service.on ("GET", "/files/p1.png", gate.answer (200, asString (encodePng (makeQuadrantImage (8, 6))), "image/png"));
        return service.baseUrl() + "/files/p1.png";
    }
};
} // namespace

TEST_F (StaleAnswers, AUserAnswerAfterASignOutDoesNotSignBackIn)
{
    AnswerGate gate;
    service.on ("GET", "/api/v1/me", gate.answer (200, userAnswer));
    VeltrixAudioProcessor p;

    p.loginWithToken ("old-token");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gate.waiting.load() == 1; }));
    p.logout();
    gate.open();
    waitForSyncPool (p);

    const juce::ScopedLock sl (p.stateLock());
    EXPECT_EQ (statusOf (p)["logged"], false);
    EXPECT_TRUE (statusOf (p)["userEmail"].is_null());
    EXPECT_EQ (p.userDocument, json::object());
    EXPECT_EQ (storedSetting ("userToken"), "");
}

TEST_F (StaleAnswers, ALateRefusalOfAnOldTokenDoesNotSignOutANewSignIn)
{
    // The old token's refusal is already on its way to the message thread when
    // the user signs in again.
    service.on ("GET", "/api/v1/me", [] (const httplib::Request& request, httplib::Response& response)
    {
        const bool old = request.get_header_value ("Authorization") == "Bearer old-token";
        response.status = old ? 401 : 200;
        response.set_content (old ? "{}" : userAnswer, "application/json");
    });
    VeltrixAudioProcessor p;

    p.startUserSync ("old-token");
    p.setSetting ("userToken", "old-token");
    ASSERT_TRUE (waitForPoolWithoutMessages (p.syncPool));
    p.loginWithToken ("new-token");
    waitForSyncPool (p);

    EXPECT_EQ (storedSetting ("userToken"), "new-token");
    EXPECT_EQ (authorizationOf (p), "Bearer new-token");
    const juce::ScopedLock sl (p.stateLock());
    EXPECT_EQ (statusOf (p)["logged"], true);
    EXPECT_EQ (statusOf (p)["userEmail"], "u1@x.test");
}

TEST_F (StaleAnswers, ProjectsHandedOverBeforeASignOutDoNotComeBack)
{
    service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{"p1":{"title":"Album","versions":{}}}})");
    VeltrixAudioProcessor p;
    p.getStateTree().setProperty ("mode", 1, nullptr);
    {
        const juce::ScopedLock sl (p.stateLock());
        statusOf (p)["logged"] = true;
    }

    p.syncProjects();
    ASSERT_TRUE (waitForPoolWithoutMessages (p.syncPool));   // the hand-over waits on the message thread
    p.logout();
    drainMessageThread();

    const juce::ScopedLock sl (p.stateLock());
    EXPECT_EQ (p.projectsDocument, json::object());
    EXPECT_TRUE (statusOf (p)["lastSync"].is_null());
}

TEST_F (StaleAnswers, APictureArrivingAfterTheSwitchToLocalModeIsNotStored)
{
    AnswerGate gate;
    const auto address = servePictureBehind (gate);

    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems ({ { "p1", pictureItem ("p1", address) } }));
    {
        const juce::ScopedLock sl (p.stateLock());
        statusOf (p)["logged"] = true;
    }

    p.downloadPicture ("p1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gate.waiting.load() == 1; }));
    ASSERT_TRUE (p.canToggleMode());
    p.toggleMode (2);
    gate.open();
    waitForDownloads (p);

    {
        const juce::ScopedLock sl (p.stateLock());
        EXPECT_TRUE (p.pictureImages.empty());
        EXPECT_TRUE (p.pictureImagesHD.empty());
        EXPECT_TRUE (p.pictureDataUrls.empty());
    }
    EXPECT_TRUE (p.canToggleMode());   // no cloud picture holds the instance in local mode
}

TEST_F (StaleAnswers, APictureOfAnotherTrackThanTheSelectedOneIsNotStored)
{
    AnswerGate gate;
    const auto address = servePictureBehind (gate);

    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems ({ { "p1", pictureItem ("p1", address) } }));

    p.downloadPicture ("p1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gate.waiting.load() == 1; }));
    {
        const juce::ScopedLock sl (p.stateLock());
        p.getStateTree().setProperty ("selectedTrackId", "t2", nullptr);
    }
    gate.open();
    waitForDownloads (p);

    const juce::ScopedLock sl (p.stateLock());
    EXPECT_TRUE (p.pictureImages.empty());
    EXPECT_TRUE (p.pictureImagesHD.empty());
}
