/*
 * Tests the background sync jobs against the fixture's fake web service. Each job is added to the
 * processor's syncPool and awaited, then the status document, stored settings, authorization
 * header and state tree triggers are checked. It covers the internet check, the user sync's table
 * of answers, when the projects sync is skipped and how it hands over the list. It also covers
 * fetching a selected project missing from the list, escaping selected ids into a URL path, and
 * copying the request template while another thread changes it.
 */
#include "support/ProcessorFixture.h"
#include "support/HeaderLineService.h"
#include "support/TriggerRecorder.h"

#include "network/InternetCheckJob.h"
#include "network/ProjectsSyncJob.h"
#include "network/UserSyncJob.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"

using namespace veltrix::test;
using nlohmann::json;

namespace
{
struct SyncJobs : WebServiceFixture
{
    void run (VeltrixAudioProcessor& p, juce::ThreadPoolJob* job)
    {
        // With true, the pool deletes the job when it finishes, so each call passes a newly
        // allocated job.
        p.syncPool.addJob (job, true);
        waitForSyncPool (p);
    }

    // A processor whose user has signed in as account "acc-1" and which shows a
    // track of that account.
    void signIn (VeltrixAudioProcessor& p)
    {
        // The status is written under stateLock, the lock the tests take whenever they touch the
        // status document.
        const juce::ScopedLock sl (p.stateLock());
        auto& status = statusOf (p);
        status["logged"] = true;
        status["userAccountId"] = "acc-1";
        status["fromAnotherAccount"] = false;
    }
};
} // namespace

//==============================================================================
TEST_F (SyncJobs, InternetCheckSetsTheFlagFromTheRootPageStatus)
{
    // Only 200 counts as reachable; a 404 is as offline as a 500.
    const struct { int status; bool reachable; } cases[] = { { 200, true }, { 500, false }, { 404, false } };

    for (const auto& c : cases)
    {
        service.answer ("GET", "/", c.status, "<html></html>", "text/html");
        VeltrixAudioProcessor p;
        // The flag starts as the opposite of the expected value, so the job must be the one that
        // writes it.
        statusOf (p)["internet"] = ! c.reachable;
        TriggerRecorder triggers (p.getStateTree());

        run (p, new InternetCheckJob (p, "Internet check sync"));

        EXPECT_EQ (statusOf (p)["internet"], c.reachable) << c.status;
        // One general trigger, whatever the status.
        EXPECT_EQ (triggers.generalCount(), 1) << c.status;
    }

    // For its lifetime the base address points at a port from closedPort(), and a request that
    // gets no answer counts as offline.
    ScopedWebServiceBase nowhere ("http://127.0.0.1:" + std::to_string (closedPort()));
    VeltrixAudioProcessor p;
    run (p, new InternetCheckJob (p, "Internet check sync"));
    EXPECT_EQ (statusOf (p)["internet"], false);
}

//==============================================================================
TEST_F (SyncJobs, UserSyncFollowsTheStatusTable)
{
    // user takes the new user's fields. keep stores the new document but keeps the old fields.
    // reset clears the user. signOut also drops the stored token, the header and the tree's
    // userId.
    enum class Outcome { user, keep, reset, signOut };
    const struct
    {
        const char* name;
        int status;            // 0: no answer
        const char* body;
        bool internet;
        Outcome outcome;
        bool fromAnotherBefore;
        bool fromAnotherAfter;
        int generalTriggers;
    } cases[] = {
        { "200 with a user", 200, R"({"user":{"id":"u1","email":"e@x.test","account_id":"acc-1"},"plan":"pro"})", true, Outcome::user, true, false, 1 },
        { "200 with null", 200, "null", true, Outcome::keep, false, false, 1 },
        { "200 with a numeric id", 200, R"({"user":{"id":7,"email":"e@x.test","account_id":"acc-1"}})", true, Outcome::keep, false, false, 1 },
        { "200 with an array", 200, "[1,2]", true, Outcome::reset, false, true, 2 },
        { "200 with a string", 200, "\"text\"", true, Outcome::reset, false, true, 2 },
        { "200 with text that is not JSON", 200, "<html>hi</html>", true, Outcome::reset, false, true, 2 },
        { "400", 400, "{}", true, Outcome::signOut, false, true, 3 },
        { "401", 401, "{\"error\":\"unauthorized\"}", true, Outcome::signOut, false, true, 3 },
        { "500", 500, "{}", false, Outcome::reset, false, true, 2 },
        { "no answer", 0, "", false, Outcome::reset, false, true, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Deleting the settings directory keeps a token stored by the previous case from carrying
        // over.
        settingsFile().getParentDirectory().deleteRecursively();
        // Starting over, so the single /api/v1/me request counted below belongs to this case.
        service.forget();
        service.answer ("GET", "/api/v1/me", c.status, c.body);
        std::optional<ScopedWebServiceBase> nowhere;
        if (c.status == 0)
            nowhere.emplace ("http://127.0.0.1:" + std::to_string (closedPort()));

        VeltrixAudioProcessor p;
        p.setSetting ("userToken", "tok-1");
        p.saveSettingsNow();
        {
            const juce::ScopedLock sl (p.stateLock());
            auto& tree = p.getStateTree();
            tree.setProperty ("selectedUserAccountId", "acc-1", nullptr);
            tree.setProperty ("userId", "tree-user", nullptr);
            auto& status = statusOf (p);
            // internet starts as the opposite of the expected value, so every case proves the job
            // wrote it.
            status["internet"] = ! c.internet;
            status["logged"] = true;
            status["userAccountId"] = "old-acc";
            status["userId"] = "old-id";
            status["userEmail"] = "old@x.test";
            // Only the user case starts from another account, and a user answer must clear that.
            status["fromAnotherAccount"] = c.fromAnotherBefore;
            // A marker document shows whether the job replaced it or emptied it.
            p.userDocument = json { { "old", true } };
        }
        TriggerRecorder triggers (p.getStateTree());

        run (p, new UserSyncJob (p, "User sync", "tok-1"));

        auto& status = statusOf (p);
        EXPECT_EQ (status["internet"], c.internet);
        EXPECT_EQ (status["fromAnotherAccount"], c.fromAnotherAfter);
        EXPECT_EQ (triggers.generalCount(), c.generalTriggers);
        EXPECT_EQ (triggers.values().size(), (std::size_t) c.generalTriggers);
        // Every trigger has to arrive on the message thread.
        EXPECT_FALSE (triggers.offMessageThread);

        // In the no-answer case no request reaches the fake service, so there is nothing to check.
        if (c.status != 0)
        {
            const auto me = service.received ("GET", "/api/v1/me");
            ASSERT_EQ (me.size(), 1u);
            EXPECT_EQ (me[0].header ("Authorization"), "Bearer tok-1");
        }

        switch (c.outcome)
        {
            // Across the table: a user with a string id signs in. null or a numeric id only store
            // the document. An array, a string or non-JSON text reset. 400 and 401 sign out. A 500
            // or no answer reset and mark the internet as down.
            case Outcome::user:
                EXPECT_EQ (p.userDocument, json::parse (c.body));
                EXPECT_EQ (status["logged"], true);
                EXPECT_EQ (status["userAccountId"], "acc-1");
                EXPECT_EQ (status["userId"], "u1");
                EXPECT_EQ (status["userEmail"], "e@x.test");
                break;
            case Outcome::keep:
                EXPECT_EQ (p.userDocument, json::parse (c.body));
                EXPECT_EQ (status["logged"], true);
                EXPECT_EQ (status["userAccountId"], "old-acc");
                EXPECT_EQ (status["userId"], "old-id");
                EXPECT_EQ (status["userEmail"], "old@x.test");
                break;
            case Outcome::reset:
            case Outcome::signOut:
                EXPECT_EQ (p.userDocument, json::object());
                EXPECT_EQ (status["logged"], false);
                EXPECT_TRUE (status["userAccountId"].is_null());
                EXPECT_TRUE (status["userId"].is_null());
                EXPECT_TRUE (status["userEmail"].is_null());
                break;
        }

        // Only a sign-out drops the stored token, the header and the tree's userId; a reset keeps
        // all three.
        if (c.outcome == Outcome::signOut)
        {
            EXPECT_EQ (storedSetting ("userToken"), "");
            EXPECT_EQ (authorizationOf (p), "");
            EXPECT_EQ (p.getStateTree().getProperty ("userId").toString(), "");
        }
        else
        {
            EXPECT_EQ (storedSetting ("userToken"), "tok-1");
            EXPECT_EQ (authorizationOf (p), "Bearer tok-1");
            EXPECT_EQ (p.getStateTree().getProperty ("userId").toString(), "tree-user");
        }
    }
}

// With an empty token the job sends no request, fires no trigger and leaves the status unchanged.
TEST_F (SyncJobs, UserSyncWithoutTokenDoesNothing)
{
    VeltrixAudioProcessor p;
    TriggerRecorder triggers (p.getStateTree());
    const auto before = p.statusDocument;

    run (p, new UserSyncJob (p, "User sync", ""));

    EXPECT_TRUE (service.received().empty());
    EXPECT_TRUE (triggers.all.isEmpty());
    EXPECT_EQ (p.statusDocument, before);
    EXPECT_EQ (authorizationOf (p), "");
}

TEST_F (SyncJobs, AuthorizationIsEmptyBeforeSignInBearerAfterAndEmptyAfterARefusal)
{
    HeaderLineService lines;
    // The base address points at this service for the test, so every request and its Authorization
    // header land in lines.
    ScopedWebServiceBase exact (lines.baseUrl());
    lines.answer ("GET", "/", 200, "{}");
    lines.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"e@x.test","account_id":"a1"}})");

    VeltrixAudioProcessor p;
    run (p, new InternetCheckJob (p, "Internet check sync"));

    p.loginWithToken ("tok-2");
    waitForSyncPool (p);
    // Each internet check records which Authorization the shared template carries at that moment.
    run (p, new InternetCheckJob (p, "Internet check sync"));

    // Refusing the token: the header must be empty for the check that follows.
    lines.answer ("GET", "/api/v1/me", 401, "{}");
    run (p, new UserSyncJob (p, "User sync", "tok-2"));
    run (p, new InternetCheckJob (p, "Internet check sync"));

    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : lines.received())
        seen.emplace_back (r.target, r.header ("Authorization"));

    // Before sign-in no header, after it Bearer, and after the 401 none again.
    const std::vector<std::pair<std::string, std::string>> expected {
        { "/", "" },
        { "/api/v1/me", "Bearer tok-2" },
        { "/", "Bearer tok-2" },
        { "/api/v1/me", "Bearer tok-2" },
        { "/", "" },
    };
    EXPECT_EQ (seen, expected);
    // The refusal also clears the stored token.
    EXPECT_EQ (storedSetting ("userToken"), "");
}

//==============================================================================
TEST_F (SyncJobs, ProjectsSyncIsSkippedWhilePlayingSignedOutOrReadOnly)
{
    service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{}})");

    // Each case blocks the sync on one condition: a playing host, logged set to false, or a track
    // from another account.
    const struct { const char* name; bool playing; json logged; json fromAnother; } cases[] = {
        { "host playing", true, true, false },
        { "signed out", false, false, false },
        { "read-only", false, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        PlayingHead head;
        if (c.playing)
            p.setPlayHead (&head);
        statusOf (p)["logged"] = c.logged;
        statusOf (p)["fromAnotherAccount"] = c.fromAnother;
        const auto before = p.statusDocument;
        TriggerRecorder triggers (p.getStateTree());

        run (p, new ProjectsSyncJob (p, "Projects sync"));

        EXPECT_TRUE (service.received().empty());
        EXPECT_TRUE (triggers.all.isEmpty());
        EXPECT_EQ (p.statusDocument, before);
        // projectsDocument stays null, not even an empty object.
        EXPECT_TRUE (p.projectsDocument.is_null());
        // Detached before head goes out of scope at the end of the iteration.
        p.setPlayHead (nullptr);
    }

    // A "logged" that is not the boolean false does not stop it.
    VeltrixAudioProcessor p;
    // Only the boolean false stops the sync; null lets it ask for the list.
    statusOf (p)["logged"] = nullptr;
    run (p, new ProjectsSyncJob (p, "Projects sync"));
    EXPECT_EQ (service.received ("GET", "/api/v1/projects").size(), 1u);
}

TEST_F (SyncJobs, ProjectsSyncHandsTheListOver)
{
    // The extra "more" member must be kept, which shows the whole answer is stored, not only its
    // projects.
    const auto list = json::parse (R"({"projects":{"p1":{"id":"p1","title":"One","versions":{}}},"more":1})");
    service.answer ("GET", "/api/v1/projects", 200, list.dump());

    VeltrixAudioProcessor p;
    signIn (p);
    // The flag starts true; p1 is in the list, so the hand-over resets it to false.
    statusOf (p)["selectedProjectNotFound"] = true;
    p.getStateTree().setProperty ("selectedProjectId", "p1", nullptr);
    TriggerRecorder triggers (p.getStateTree());
    HostDisplayListener host;
    p.addListener (&host);

    run (p, new ProjectsSyncJob (p, "Projects sync"));

    EXPECT_EQ (p.projectsDocument, list);
    EXPECT_EQ (statusOf (p)["selectedProjectNotFound"], false);
    EXPECT_TRUE (statusOf (p)["lastSync"].is_string());   // the hand-over ran
    EXPECT_EQ (triggers.count ("projects"), 1);
    EXPECT_EQ (triggers.generalCount(), 1);
    // No separate fetch took place, so the host hears of no state change.
    EXPECT_EQ (host.stateChanges.load(), 0);
    p.removeListener (&host);
}

TEST_F (SyncJobs, ProjectsSyncFetchesAMissingSelectedProject)
{
    // "gone" is null in the list, so it counts as missing and the job asks for it at its own
    // address.
    const auto list = json::parse (R"({"projects":{"p1":{"id":"p1","title":"One"},"gone":null}})");
    const auto project = json::parse (R"({"id":"gone","title":"Found","versions":{}})");

    const struct { const char* name; int status; bool added; } cases[] = {
        { "its own GET answers 200", 200, true },
        { "its own GET answers 404", 404, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.forget();
        service.answer ("GET", "/api/v1/projects", 200, list.dump());
        service.answer ("GET", "/api/v1/projects/gone", c.status, c.status == 200 ? project.dump() : "{}");

        VeltrixAudioProcessor p;
        signIn (p);
        statusOf (p)["selectedProjectNotFound"] = true;
        p.getStateTree().setProperty ("selectedProjectId", "gone", nullptr);
        HostDisplayListener host;
        p.addListener (&host);
        TriggerRecorder triggers (p.getStateTree());

        run (p, new ProjectsSyncJob (p, "Projects sync"));

        EXPECT_EQ (service.received ("GET", "/api/v1/projects/gone").size(), 1u);
        auto expected = list;
        // On 200 the fetched project replaces the null entry; on 404 the list is kept as it came.
        if (c.added)
            expected["projects"]["gone"] = project;
        EXPECT_EQ (p.projectsDocument, expected);
        // The flag stays true even when the project is found by its own request.
        EXPECT_EQ (statusOf (p)["selectedProjectNotFound"], true);
        // The host is told once, and only when the project was added.
        EXPECT_EQ (host.stateChanges.load(), c.added ? 1 : 0);
        EXPECT_EQ (triggers.count ("projects"), 1);
        EXPECT_TRUE (statusOf (p)["lastSync"].is_string());
        p.removeListener (&host);
    }
}

TEST_F (SyncJobs, ProjectsSyncFailuresKeepTheModelAndSayNotFound)
{
    // The first two cases fail on the list itself. In the last two the list parses, but the single
    // project is not JSON, or projects is an array that nothing can be added under.
    const struct { const char* name; const char* list; int singleStatus; const char* single; } cases[] = {
        { "a list that is not JSON", "<html>oops</html>", 0, "" },
        { "a list that is an array", "[1]", 0, "" },
        { "a missing project that is not JSON", R"({"projects":{}})", 200, "not json" },
        { "a projects member that is not an object", R"({"projects":[1]})", 200, R"({"id":"sel"})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Served as text/plain, which shows that the job parses the body whatever its content
        // type.
        service.answer ("GET", "/api/v1/projects", 200, c.list, "text/plain");
        // A singleStatus of 0 means the single request answers 404.
        service.answer ("GET", "/api/v1/projects/sel", c.singleStatus == 0 ? 404 : c.singleStatus, c.single, "text/plain");

        VeltrixAudioProcessor p;
        signIn (p);
        p.getStateTree().setProperty ("selectedProjectId", "sel", nullptr);
        // A preset model that every failure must leave as it is.
        const auto model = json { { "projects", { { "kept", { { "id", "kept" } } } } } };
        p.projectsDocument = model;
        TriggerRecorder triggers (p.getStateTree());

        run (p, new ProjectsSyncJob (p, "Projects sync"));

        EXPECT_EQ (p.projectsDocument, model);
        EXPECT_EQ (statusOf (p)["selectedProjectNotFound"], true);
        EXPECT_EQ (triggers.count ("projects"), 1);
        // The projects trigger fires once, but no hand-over ran: no general trigger and no
        // lastSync.
        EXPECT_EQ (triggers.generalCount(), 0);          // no hand-over
        EXPECT_TRUE (statusOf (p)["lastSync"].is_null());
    }

    // Another status for the list: nothing at all.
    service.answer ("GET", "/api/v1/projects", 500, "{}");
    VeltrixAudioProcessor p;
    signIn (p);
    TriggerRecorder triggers (p.getStateTree());
    run (p, new ProjectsSyncJob (p, "Projects sync"));
    EXPECT_TRUE (triggers.all.isEmpty());
    EXPECT_EQ (statusOf (p)["selectedProjectNotFound"], false);
}

TEST_F (SyncJobs, SelectedProjectIdsAreOnePathSegmentAndLandUnderTheirOwnKeys)
{
    // Each id becomes one percent-encoded path segment: slash, "?", "=", "#", space and UTF-8
    // bytes are encoded, and "~" is kept.
    const struct { const char* id; const char* target; } cases[] = {
        { "a/b", "/api/v1/projects/a%2Fb" },
        { "q?x=1", "/api/v1/projects/q%3Fx%3D1" },
        { "h#frag", "/api/v1/projects/h%23frag" },
        { "t~1", "/api/v1/projects/t~1" },
        { "with space", "/api/v1/projects/with%20space" },
        { "Caf\xc3\xa9 \xe6\x97\xa5", "/api/v1/projects/Caf%C3%A9%20%E6%97%A5" },
    };

    // Decoys whose keys an unescaped id would hit.
    const auto list = json::parse (R"({"projects":{"a~1b":{"id":"a~1b"},"a":{"id":"a"},"t/":{"id":"t/"},"q":{"id":"q"},"h":{"id":"h"}}})");
    // An unescaped "t~1", read as a pointer, would decode to "t/", and "a/b" would reach into "a";
    // these decoys would then be hit.
    service.answer ("GET", "/api/v1/projects", 200, list.dump());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        service.forget();
        const auto project = json { { "id", c.id }, { "title", "fetched" } };
        service.answer ("GET", c.target, 200, project.dump());

        VeltrixAudioProcessor p;
        signIn (p);
        p.getStateTree().setProperty ("selectedProjectId", juce::String::fromUTF8 (c.id), nullptr);

        run (p, new ProjectsSyncJob (p, "Projects sync"));

        const auto single = service.received ("GET", c.target);
        ASSERT_EQ (single.size(), 1u);
        auto expected = list;
        // The project is stored under the raw id, beside the decoys, which stay as they were.
        expected["projects"][c.id] = project;
        EXPECT_EQ (p.projectsDocument, expected);
    }
}

//==============================================================================
TEST_F (SyncJobs, TwoThreadsCopyTheTemplateWhileAThirdChangesIt)
{
    service.answer ("GET", "/", 200, "{}");
    VeltrixAudioProcessor p;

    std::atomic<bool> stop { false };
    // The writer keeps switching the header between "Bearer even" and empty until both copiers are
    // done.
    std::thread writer ([&]
    {
        for (int i = 0; ! stop; ++i)
            p.setAuthorizationHeader (i % 2 == 0 ? juce::String ("Bearer even") : juce::String());
    });

    std::atomic<int> malformed { 0 };
    std::mutex sentLock;
    std::vector<std::pair<std::string, std::string>> sent;   // target, Authorization of the copy

    const auto copier = [&] (int thread)
    {
        for (int i = 0; i < 40; ++i)
        {
            // A copy must be whole: exactly Content-Type and then Authorization, with one of the
            // two values the writer sets; anything else is a torn copy.
            const auto copy = p.copyRequestTemplate();
            const auto& keys = copy.headers.getAllKeys();
            const auto auth = copy.headers["Authorization"];
            if (keys.size() != 2 || keys[0] != "Content-Type" || keys[1] != "Authorization"
                || copy.headers["Content-Type"] != "application/json" || (auth != "" && auth != "Bearer even"))
                ++malformed;

            // A distinct target per thread and round: thread 2, round 5 gives "/?n=2005".
            const auto target = "/?n=" + std::to_string (thread * 1000 + i);
            auto request = makeGetRequest (copy, makeBaseUrl() + target);
            sendRequest (request);
            const std::lock_guard<std::mutex> guard (sentLock);
            sent.emplace_back (target, auth.toStdString());
        }
    };

    // Two copiers at 40 rounds each make the 80 requests expected below.
    std::thread a (copier, 1), b (copier, 2);
    a.join();
    b.join();
    stop = true;
    writer.join();

    EXPECT_EQ (malformed.load(), 0);
    ASSERT_EQ (sent.size(), 80u);
    const auto received = service.received();
    ASSERT_EQ (received.size(), 80u);
    // Each target is matched with the Authorization it was sent with, which shows that the request
    // carried the copy taken just before.
    for (const auto& [target, auth] : sent)
    {
        const auto match = std::find_if (received.begin(), received.end(), [&target = target] (const auto& r) { return r.target == target; });
        ASSERT_NE (match, received.end()) << target;
        // The fake's HTTP library does not report a header whose value is empty.
        EXPECT_EQ (match->header ("Authorization"), auth.empty() ? "<absent>" : auth) << target;
    }
}
