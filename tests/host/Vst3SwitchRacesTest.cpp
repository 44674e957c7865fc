// Races between pictures on their way in and what ends the stretch they were
// asked for in, through the built Veltrix.vst3 in JUCE's hosting layer. The
// test stands in for the page (see BridgedPage): it selects a track of many
// small pictures and switches to local mode while they download, switches to
// account mode while pictures announced on the websocket download, or signs
// out while they do, each round at a moment drawn anew. The web service answers
// each picture after a short random delay, so the pictures end one by one
// around the change. Nothing of what was left may be stored, and the mode can
// always be switched again.

#include "editor/DisplayTest.h"
#include "host/BridgedPage.h"
#include "host/SavedHostState.h"
#include "support/FakeWebService.h"
#include "support/ImageFixtures.h"
#include "support/StateBlob.h"
#include "support/TestHome.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>

using namespace veltrix::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr const char* token = "race-token";
constexpr int trackPictures = 40;
constexpr int rounds = 20;

// The web service of the races: the signed-in user of account "acc-1", the
// album whose track t1 holds `trackPictures` small pictures, any picture sent
// through the websocket (large enough to take the plug-in some tens of
// milliseconds to store, so that some are being stored when the change comes),
// and the barrier below. Every picture is answered after a random delay
// between the bounds, and the time each answer left is noted.
class RaceService
{
public:
    RaceService (int shortestDelayMs, int longestDelayMs)
        : shortest (shortestDelayMs), longest (longestDelayMs)
    {
        service.answer ("GET", "/", 200, "<html>service</html>", "text/html");
        service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"u1@service.test","account_id":"acc-1"}})");

        json items = json::object();
        for (int i = 0; i < trackPictures; ++i)
        {
            const auto id = "i" + std::to_string (i);
            items[id] = { { "id", id }, { "type", "picture" }, { "position", i },
                          { "url", { { "full", service.baseUrl() + picturePath (id) } } } };
            servePicture (picturePath (id), smallPicture);
        }
        const json album { { "projects", { { "p1", { { "id", "p1" }, { "title", "Album" }, { "versions", { { "v1", {
            { "id", "v1" }, { "title", "Mix" }, { "inserted_at", "2026-01-01T00:00:00" },
            { "tracks", { { "t1", { { "id", "t1" }, { "title", "Vocals" }, { "items", items } } } } } } } } } } } } } };
        service.answer ("GET", "/api/v1/projects", 200, album.dump());
    }

    static std::string picturePath (const std::string& id) { return "/files/" + id + ".png"; }

    // A picture for the websocket, answered like the track's; its address.
    std::string websocketPicture (const std::string& name)
    {
        const auto path = "/uploads/" + name + ".jpg";
        servePicture (path, largePicture);
        return service.baseUrl() + path;
    }

    int answeredBefore (Clock::time_point moment, const std::string& pathStart) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        int count = 0;
        for (const auto& [path, time] : answers)
            count += path.rfind (pathStart, 0) == 0 && time < moment ? 1 : 0;
        return count;
    }

    void forgetAnswers()
    {
        const std::lock_guard<std::mutex> guard (lock);
        answers.clear();
    }

    // Two websocket pictures, each held until both have arrived. The download
    // pool has two threads: once both run, every job queued before them, the
    // race's downloads among them, has ended. Answers whether that happened.
    bool passBarrier (BridgedPage& page, int round)
    {
        const auto name = "/barrier/" + std::to_string (round) + "/";
        for (const auto* half : { "a", "b" })
        {
            service.on ("GET", name + half, [this, name] (const httplib::Request&, httplib::Response& response)
            {
                std::unique_lock<std::mutex> guard (lock);
                ++barrierArrivals[name];
                barrierChanged.notify_all();
                barrierChanged.wait_for (guard, std::chrono::seconds (20), [&] { return barrierArrivals[name] >= 2; });
                response.status = 404;
            });
            const json announcement { { "url", service.baseUrl() + name + half } };
            if (! page.call ("onlineLocalPictureReceived", json::array ({ announcement }).dump()))
                return false;
        }
        return service.waitFor ("GET", name + "a") && service.waitFor ("GET", name + "b");
    }

    FakeWebService service;

private:
    void servePicture (const std::string& path, const std::string& bytes)
    {
        service.on ("GET", path, [this, path, &bytes] (const httplib::Request&, httplib::Response& response)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (draw (shortest, longest)));
            response.set_content (bytes, "image/jpeg");
            const std::lock_guard<std::mutex> guard (lock);
            answers[path] = Clock::now();
        });
    }

    int draw (int low, int high)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::uniform_int_distribution<int> (low, high) (random);
    }

    const int shortest, longest;
    static std::string bytesOf (const Bytes& b) { return std::string (b.begin(), b.end()); }
    const std::string smallPicture = bytesOf (encodeJpeg (makeQuadrantImage (24, 18)));
    const std::string largePicture = bytesOf (encodeJpeg (makeQuadrantImage (2400, 1800)));
    mutable std::mutex lock;
    std::condition_variable barrierChanged;
    std::map<std::string, int> barrierArrivals;
    std::map<std::string, Clock::time_point> answers;
    std::mt19937 random { std::random_device {}() };
};

// What a host saved for an instance in the mode, without selection or pictures.
juce::MemoryBlock hostStateInMode (int mode)
{
    return wrapForHost (Blob().xmlBlock ("<savedParams mode=\"" + juce::String (mode) + "\"/>").u32 (0).u32 (0).block());
}

struct Vst3SwitchRaces : DisplayTest
{
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (IsSkipped())
            return;
        settingsFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (storeUserToken (token));
    }

    // The instance, restored in the mode and prepared, with the test as its page.
    void load (int mode)
    {
        juce::String error;
        instance = loadWithPageStandIn (error);
        ASSERT_NE (instance, nullptr) << error;
        const auto state = hostStateInMode (mode);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        instance->prepareToPlay (48000.0, 256);

        page = std::make_unique<BridgedPage> (*instance);
        std::string problem;
        ASSERT_TRUE (page->isConnected (problem)) << problem;

        // Signed in (the stored token), so a switch with pictures held is allowed.
        const auto signedIn = [this]
        {
            const auto status = document ("sendStatus", "statusUpdate");
            return status.contains ("/status/logged"_json_pointer) && status.at ("/status/logged"_json_pointer) == true;
        };
        ASSERT_TRUE (runMessageLoopUntil (signedIn, 30000));
    }

    void TearDown() override
    {
        page.reset();
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    // The document an event carried in answer to a native function.
    json document (const std::string& native, const std::string& eventId)
    {
        const auto events = page->call (native, "[]");
        return events.has_value() ? BridgedPage::lastDocument (*events, eventId) : json (json::value_t::discarded);
    }

    int mode()
    {
        const auto parameters = document ("sendParameters", "parametersUpdate");
        return parameters.is_object() ? parameters.value ("mode", 0) : 0;
    }

    bool call (const std::string& native, const json& arguments) { return page->call (native, arguments.dump()).has_value(); }

    // Runs the message loop for a random time, up to the limit, before the change.
    void waitRandomly (int longestMs)
    {
        const auto ms = std::uniform_int_distribution<int> (0, longestMs) (random);
        runMessageLoopUntil ([] { return false; }, ms);
    }

    // The pictures the instance holds, by what the page is sent: the local
    // pictures' records (null unless in local mode with pictures), and how many
    // pictures are held in all (a map too large to go inline is announced
    // instead: at least one).
    void readPictures (json& localPictures, std::size_t& held)
    {
        const auto events = page->call ("sendLocalPictures", "[]");
        ASSERT_TRUE (events.has_value());
        localPictures = BridgedPage::lastDocument (*events, "localPicturesUpdate");
        ASSERT_FALSE (localPictures.is_discarded());

        for (auto it = events->rbegin(); it != events->rend(); ++it)
        {
            if (it->eventId == "cachedPicturesUpdate")
            {
                held = BridgedPage::lastDocument ({ *it }, it->eventId).size();
                return;
            }
            const auto notice = it->noticeJson.empty() ? json() : json::parse (it->noticeJson, nullptr, false);
            if (notice.is_object() && notice.value ("event", "") == "cachedPicturesUpdate")
            {
                held = std::numeric_limits<std::size_t>::max();
                return;
            }
        }
        FAIL() << "no picture map came";
    }

    // Announces pictures on the websocket as the page does, each described
    // "r<round>w<number>".
    void announcePictures (RaceService& race, int round, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto name = "r" + std::to_string (round) + "w" + std::to_string (i);
            ASSERT_TRUE (call ("onlineLocalPictureReceived", json::array ({ { { "url", race.websocketPicture (name) }, { "description", name } } })));
        }
    }

    // Deletes every local picture the page lists.
    void deleteLocalPictures (const json& localPictures)
    {
        if (localPictures.is_object())
            for (const auto& [id, record] : localPictures.items())
                EXPECT_TRUE (call ("deleteLocalPicture", json::array ({ id })));
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<BridgedPage> page;
    std::mt19937 random { std::random_device {}() };
};
} // namespace

TEST_F (Vst3SwitchRaces, TheTracksDownloadsAndASwitchToLocalMode)
{
    RaceService race (0, 6);
    ScopedWebServiceBase base (race.service.baseUrl());
    ASSERT_NO_FATAL_FAILURE (load (1));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return document ("sendProjects", "projectsUpdate").contains ("/projects/p1"_json_pointer); }, 30000));

    int midway = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round + 1);
        race.forgetAnswers();
        ASSERT_TRUE (call ("setSelectedProjectId", json::array ({ "p1" })));
        ASSERT_TRUE (call ("setSelectedTrackId", json::array ({ "t1" })));   // the downloads start
        waitRandomly (150);
        const auto switched = Clock::now();
        ASSERT_TRUE (call ("toggleMode", json::array ({ 2 })));
        const int answered = race.answeredBefore (switched, "/files/");
        midway += answered > 0 && answered < trackPictures ? 1 : 0;
        ASSERT_TRUE (race.passBarrier (*page, round));

        json localPictures;
        std::size_t held = 0;
        ASSERT_NO_FATAL_FAILURE (readPictures (localPictures, held));
        EXPECT_EQ (mode(), 2);
        EXPECT_TRUE (localPictures.is_null()) << localPictures.dump();
        EXPECT_EQ (held, 0u) << "pictures held in local mode";
        const auto saved = savedStateOf (*instance);
        ASSERT_TRUE (saved.has_value());
        EXPECT_TRUE (saved->pictures.empty()) << "the host's project carries " << saved->pictures.size() << " pictures";

        ASSERT_TRUE (call ("toggleMode", json::array ({ 1 })));
        EXPECT_EQ (mode(), 1);
    }

    // The switch came while the track's pictures were still coming in, in
    // some rounds at least; otherwise this showed nothing.
    std::cout << midway << " of " << rounds << " switches came while the track's pictures were coming in" << std::endl;
    EXPECT_GT (midway, 0);
}

TEST_F (Vst3SwitchRaces, WebsocketPicturesAndASwitchToAccountMode)
{
    RaceService race (20, 120);
    ScopedWebServiceBase base (race.service.baseUrl());
    ASSERT_NO_FATAL_FAILURE (load (2));
    constexpr int announced = 6;

    int switchedMidway = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round + 1);
        race.forgetAnswers();
        ASSERT_NO_FATAL_FAILURE (announcePictures (race, round, announced));
        waitRandomly (150);
        ASSERT_TRUE (call ("toggleMode", json::array ({ 1 })));
        const int answered = race.answeredBefore (Clock::now(), "/uploads/");   // before the switch was over
        ASSERT_TRUE (race.passBarrier (*page, round));

        json localPictures;
        std::size_t held = 0;
        ASSERT_NO_FATAL_FAILURE (readPictures (localPictures, held));
        if (mode() == 1)
        {
            // Switched: none of the pictures came along.
            switchedMidway += answered > 0 ? 1 : 0;
            EXPECT_EQ (held, 0u) << "pictures held in account mode";
        }
        else
        {
            // Refused, since pictures had come already: each is a local picture with its record.
            ASSERT_TRUE (localPictures.is_object());
            for (const auto& [id, record] : localPictures.items())
            {
                EXPECT_EQ (record.value ("type", ""), "picture") << id;
                EXPECT_EQ (record.value ("description", "").rfind ("r" + std::to_string (round) + "w", 0), 0u) << record.dump();
            }
            deleteLocalPictures (localPictures);
            ASSERT_TRUE (call ("toggleMode", json::array ({ 1 })));
            EXPECT_EQ (mode(), 1);
        }

        ASSERT_TRUE (call ("toggleMode", json::array ({ 2 })));
        EXPECT_EQ (mode(), 2);
    }

    std::cout << switchedMidway << " of " << rounds << " switches came while the announced pictures were coming in" << std::endl;
    EXPECT_GT (switchedMidway, 0);
}

TEST_F (Vst3SwitchRaces, WebsocketPicturesAndASignOut)
{
    RaceService race (5, 80);
    ScopedWebServiceBase base (race.service.baseUrl());
    ASSERT_NO_FATAL_FAILURE (load (2));
    constexpr int announced = 6;

    int midway = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round + 1);
        race.forgetAnswers();
        ASSERT_NO_FATAL_FAILURE (announcePictures (race, round, announced));
        waitRandomly (250);
        ASSERT_TRUE (call ("logout", json::array()));
        json keptAtSignOut;
        std::size_t held = 0;
        ASSERT_NO_FATAL_FAILURE (readPictures (keptAtSignOut, held));
        midway += race.answeredBefore (Clock::now(), "/uploads/") < announced ? 1 : 0;
        ASSERT_TRUE (race.passBarrier (*page, round));

        // What was being fetched or stored for the user who left (with the old
        // token) when the sign-out came is not kept: the pictures are those
        // held right after it.
        json localPictures;
        ASSERT_NO_FATAL_FAILURE (readPictures (localPictures, held));
        std::set<std::string> before, after;
        for (const auto* pictures : { &keptAtSignOut, &localPictures })
            if (pictures->is_object())
                for (const auto& [id, record] : pictures->items())
                    (pictures == &keptAtSignOut ? before : after).insert (record.value ("description", ""));
        for (const auto& description : after)
            EXPECT_EQ (before.count (description), 1u) << description << " was stored after the sign-out";
        EXPECT_EQ (after.size(), before.size());

        deleteLocalPictures (localPictures);
        ASSERT_TRUE (call ("toggleMode", json::array ({ 1 })));
        EXPECT_EQ (mode(), 1);
        ASSERT_TRUE (call ("toggleMode", json::array ({ 2 })));
        EXPECT_EQ (mode(), 2);
        ASSERT_TRUE (call ("loginWithToken", json::array ({ token })));
    }

    std::cout << midway << " of " << rounds << " sign-outs came while the announced pictures were coming in" << std::endl;
    EXPECT_GT (midway, 0);
}

// The page's "click to sync" while a sync waits for its answer: a sync asked
// after the click follows, and its answer is the one the page ends with.
TEST_F (Vst3SwitchRaces, AClickToSyncDuringASyncGetsAnAnswerFetchedAfterIt)
{
    RaceService race (5, 10);
    ScopedWebServiceBase base (race.service.baseUrl());
    ASSERT_NO_FATAL_FAILURE (load (1));
    ASSERT_TRUE (race.service.waitFor ("GET", "/api/v1/projects"));

    // Each answer is the model as it is when the request arrives; the first
    // is held until the click has been made.
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    std::string model = R"({"projects":{"before":{"id":"before","title":"Before","versions":{}}}})";
    race.service.on ("GET", "/api/v1/projects", [&] (const httplib::Request&, httplib::Response& response)
    {
        std::unique_lock<std::mutex> guard (lock);
        const auto answer = model;
        changed.wait_for (guard, std::chrono::seconds (20), [&] { return ! held; });
        response.set_content (answer, "application/json");
    });
    race.service.forget();

    ASSERT_TRUE (call ("syncProjects", json::array()));
    ASSERT_TRUE (race.service.waitFor ("GET", "/api/v1/projects"));
    {
        const std::lock_guard<std::mutex> guard (lock);
        model = R"({"projects":{"after":{"id":"after","title":"After","versions":{}}}})";
    }
    ASSERT_TRUE (call ("syncProjects", json::array()));   // the click, made after the change
    {
        const std::lock_guard<std::mutex> guard (lock);
        held = false;
    }
    changed.notify_all();

    EXPECT_TRUE (race.service.waitFor ("GET", "/api/v1/projects", 2));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return document ("sendProjects", "projectsUpdate").contains ("/projects/after"_json_pointer); }, 20000));
}
