/*
 * Tests how VeltrixAudioProcessor keeps its account state: the read-only flag fromAnotherAccount,
 * sign-in with a token, sign-out, resetting the user, project syncs and their timestamps, and the
 * syncs started by the timer, the first prepareToPlay and a restore. Each test sets answers per
 * route on the fixture's web service and afterwards checks which requests it received.
 * waitForSyncPool lets queued jobs finish before the checks. A TriggerRecorder attached to the
 * state tree counts the general triggers, and statusOf gives the status JSON that the tests both
 * set and read.
 */
#include "support/AnswerGate.h"
#include "support/ProcessorFixture.h"
#include "support/StateBlob.h"
#include "support/TriggerRecorder.h"

#include <future>
#include <regex>
#include <sys/stat.h>
#include <ctime>

using namespace veltrix::test;
using nlohmann::json;

namespace
{
// These are the seven selection properties; select fills all of them, and the logout test compares
// them one by one.
const char* const selectionProperties[] = { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle",
                                            "selectedVersionId", "selectedVersionTitle", "selectedTrackId",
                                            "selectedTrackTitle" };

// Gives every selection property the value name + "-value", then sets the account to acc-1.
// Without a track, the track id is emptied: selectedTrackId becomes "" while selectedTrackTitle
// stays "selectedTrackTitle-value".
void select (VeltrixAudioProcessor& p, bool withTrack)
{
    auto& tree = p.getStateTree();
    for (const auto* property : selectionProperties)
        tree.setProperty (property, juce::String (property) + "-value", nullptr);
    tree.setProperty ("selectedUserAccountId", "acc-1", nullptr);
    if (! withTrack)
        tree.setProperty ("selectedTrackId", "", nullptr);
}

struct AccountState : WebServiceFixture {};

// Sets TZ for the life of the object.
struct ScopedTimeZone
{
    explicit ScopedTimeZone (const char* zone)
    {
        // Any earlier TZ is remembered so the destructor can put it back. tzset follows each
        // change because localtime_r is not required to reread the variable.
        if (const char* earlier = std::getenv ("TZ"))
            previous = earlier;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // A TZ that was unset before is unset again rather than set to an empty value, which would
        // be a different setting.
        if (previous.has_value())
            ::setenv ("TZ", previous->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }
    std::optional<std::string> previous;
};

// Formats t in the current TZ to the minute (YYYY-MM-DDTHH:MM), the prefix a lastSync stamp should
// start with; 32 bytes leave room for the terminator.
std::string localMinute (std::time_t t)
{
    std::tm local {};
    ::localtime_r (&t, &local);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M", &local);
    return text;
}
} // namespace

//==============================================================================
TEST_F (AccountState, ReadOnlyRuleFollowsItsTable)
{
    // The rows encode this rule: an empty selection gives false; a logged that is exactly false
    // gives true; otherwise the flag is true when the status account id, read as text or else as
    // empty, differs byte for byte from the selection. For example, "1" against the number 1
    // compares "1" with "" and gives true.
    const struct { const char* selected; json logged; json account; bool expected; } cases[] = {
        { "", false, nullptr, false },
        { "", true, "acc-1", false },
        { "", true, "other", false },
        { "acc-1", false, "acc-1", true },
        { "acc-1", true, "acc-1", false },
        { "acc-1", true, "acc-2", true },
        { "1", true, 1, true },               // an account id that is not text counts as empty
        { "acc-1", true, nullptr, true },
        { "acc-1", nullptr, "acc-1", false }, // a null "logged" is not the boolean false
        { "acc-1", json(), "acc-2", true },
        { "Caf\xc3\xa9", true, "Caf\xc3\xa9", false },
        { "Caf\xc3\xa9", true, "Cafe\xcc\x81", true }, // byte for byte
    };

    VeltrixAudioProcessor p;
    for (const auto& c : cases)
    {
        p.getStateTree().setProperty ("selectedUserAccountId", juce::String::fromUTF8 (c.selected), nullptr);
        statusOf (p)["logged"] = c.logged;
        statusOf (p)["userAccountId"] = c.account;
        // The flag is first set to the opposite of the expected value, so a call that left it
        // untouched would fail the row.
        statusOf (p)["fromAnotherAccount"] = ! c.expected;

        p.updateFromAnotherAccount();

        EXPECT_EQ (statusOf (p)["fromAnotherAccount"], c.expected) << c.selected << " " << c.logged << " " << c.account;
    }

    // A missing "logged" falls through to the comparison too.
    statusOf (p).erase ("logged");
    statusOf (p)["userAccountId"] = "acc-1";
    p.getStateTree().setProperty ("selectedUserAccountId", "acc-1", nullptr);
    p.updateFromAnotherAccount();
    EXPECT_EQ (statusOf (p)["fromAnotherAccount"], false);
}

TEST_F (AccountState, LoginStoresTheTokenAndSendsTwoGeneralTriggersAroundTheUserSync)
{
    // The service holds its answer until the test has looked at the state
    // before the sign-in (for up to 30 s, so a failing test cannot hang it).
    std::promise<void> answerNow;
    // The future is shared so that the handler lambda can hold a copyable copy; wait_for returns
    // after 30 s even if the promise is never set.
    auto answerAllowed = answerNow.get_future().share();
    service.on ("GET", "/api/v1/me", [answerAllowed] (const httplib::Request&, httplib::Response& response)
    {
        answerAllowed.wait_for (std::chrono::seconds (30));
        response.set_content (R"({"user":{"id":"u1","email":"e@x.test","account_id":"acc-1"}})", "application/json");
    });

    VeltrixAudioProcessor p;
    p.getStateTree().setProperty ("selectedUserAccountId", "acc-1", nullptr);
    // The recorder is attached before loginWithToken so that the two triggers it raises at once
    // are counted.
    TriggerRecorder triggers (p.getStateTree());
    // Lets the answer go before the processor ends, whatever way the test ends.
    struct Release
    {
        std::promise<void>& promise;
        // set_value throws future_error once the test body has already set it, so the catch turns
        // this into a no-op. Because this object is declared after p, it is destroyed first, and a
        // held request is let go before the processor ends.
        ~Release() { try { promise.set_value(); } catch (const std::future_error&) {} }
    } releaseOnExit { answerNow };

    // This call must return without the /me answer, since the checks below run while the service
    // still holds it.
    p.loginWithToken ("tok-3");

    // Before the job's own trigger can reach the message thread.
    EXPECT_EQ (triggers.generalCount(), 2);
    EXPECT_EQ (storedSetting ("userToken"), "tok-3");
    {
        // The sign-in job runs on another thread, so the status is read under stateLock.
        const juce::ScopedLock sl (p.stateLock());
        EXPECT_EQ (statusOf (p)["fromAnotherAccount"], true);   // still signed out
    }

    answerNow.set_value();
    waitForSyncPool (p);
    ASSERT_EQ (service.received ("GET", "/api/v1/me").size(), 1u);
    EXPECT_EQ (service.received ("GET", "/api/v1/me")[0].header ("Authorization"), "Bearer tok-3");
    EXPECT_EQ (statusOf (p)["logged"], true);
    EXPECT_EQ (statusOf (p)["fromAnotherAccount"], false);
    // The third trigger is the job's own, raised after the user answer was applied.
    EXPECT_EQ (triggers.generalCount(), 3);
}

TEST_F (AccountState, LogoutKeepsOrClearsTheSelectionByModeAndTrack)
{
    // Mode 1 is account mode and 2 is local mode. Only account mode without a track clears the
    // selection and the projects model and leaves fromAnotherAccount false.
    const struct { const char* name; int mode; bool withTrack; bool selectionKept; bool modelKept; bool fromAnother; } cases[] = {
        { "account mode with a track", 1, true, true, true, true },
        { "account mode without a track", 1, false, false, false, false },
        { "local mode without a track", 2, false, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        p.setSetting ("userToken", "tok");
        auto& tree = p.getStateTree();
        tree.setProperty ("mode", c.mode, nullptr);
        select (p, c.withTrack);
        // Logout should empty these values but keep the properties, so hasProperty is checked
        // below.
        for (const auto* property : { "userAccountId", "userId", "userEmail" })
            tree.setProperty (property, "restored", nullptr);
        const auto model = json { { "projects", { { "p", { { "id", "p" } } } } } };
        p.projectsDocument = model;
        p.userDocument = json { { "user", { { "id", "u" } } } };
        statusOf (p)["logged"] = true;
        statusOf (p)["userAccountId"] = "acc-1";
        // Read before logout to show that the authorization header survives it.
        const auto authorizationBefore = authorizationOf (p);
        std::map<std::string, juce::String> selectionBefore;
        for (const auto* property : selectionProperties)
            selectionBefore[property] = tree.getProperty (property).toString();
        TriggerRecorder triggers (p.getStateTree());

        p.logout();

        for (const auto* property : { "userAccountId", "userId", "userEmail" })
        {
            EXPECT_TRUE (tree.hasProperty (property));
            EXPECT_EQ (tree.getProperty (property).toString(), "") << property;
        }
        for (const auto* property : selectionProperties)
        {
            const auto value = tree.getProperty (property).toString();
            EXPECT_EQ (value, c.selectionKept ? selectionBefore[property] : juce::String()) << property;
        }
        // A cleared model is an empty object, not null.
        EXPECT_EQ (p.projectsDocument, c.modelKept ? model : json::object());
        EXPECT_EQ (p.userDocument, json::object());
        EXPECT_EQ (statusOf (p)["logged"], false);
        EXPECT_TRUE (statusOf (p)["userAccountId"].is_null());
        EXPECT_EQ (statusOf (p)["fromAnotherAccount"], c.fromAnother);
        EXPECT_EQ (storedSetting ("userToken"), "");
        EXPECT_EQ (authorizationOf (p), authorizationBefore);   // the page's sign-out leaves the header
        // Logout raises two general triggers in every case.
        EXPECT_EQ (triggers.generalCount(), 2);
    }
}

TEST_F (AccountState, ResetForgetsTheUserInTheDocumentsOnly)
{
    VeltrixAudioProcessor p;
    p.setSetting ("userToken", "kept");
    p.getStateTree().setProperty ("selectedUserAccountId", "acc-1", nullptr);
    p.userDocument = json { { "user", 1 } };
    auto& status = statusOf (p);
    status["logged"] = true;
    status["userAccountId"] = "acc-1";
    status["userId"] = "u";
    status["userEmail"] = "e";
    TriggerRecorder triggers (p.getStateTree());

    // Unlike logout, reset keeps the stored token and raises one trigger. fromAnotherAccount
    // becomes true because acc-1 stays selected while logged is false.
    p.resetUser();

    EXPECT_EQ (p.userDocument, json::object());
    EXPECT_EQ (status["logged"], false);
    for (const auto* key : { "userAccountId", "userId", "userEmail" })
        EXPECT_TRUE (status[key].is_null()) << key;
    EXPECT_EQ (status["fromAnotherAccount"], true);
    EXPECT_EQ (p.getSetting ("userToken"), "kept");
    EXPECT_EQ (triggers.generalCount(), 1);
}

TEST_F (AccountState, SetProjectsStampsLastSyncInLocalTime)
{
    // POSIX TZ strings give the offset west of UTC, so ZZZ-1 is one hour east and stamps +01:00,
    // while ZZZ+5:30 stamps -05:30; UTC0 must give Z rather than +00:00.
    const struct { const char* zone; const char* suffix; } cases[] = {
        { "UTC0", "Z" },
        { "ZZZ-1", "+01:00" },
        { "ZZZ+5:30", "-05:30" },
        { "ZZZ-5:45", "+05:45" },
    };
    // A date, a time to milliseconds, then either Z or a ±hh:mm offset.
    const std::regex shape (R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})$)");

    VeltrixAudioProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        // Scoped inside the loop, so each case restores TZ before the next one sets its own.
        ScopedTimeZone zone (c.zone);
        TriggerRecorder triggers (p.getStateTree());
        const auto model = json { { "projects", { { "p", { { "id", "p" } } } } } };

        const auto before = std::time (nullptr);
        p.setProjects (model);
        const auto after = std::time (nullptr);

        EXPECT_EQ (p.projectsDocument, model);
        const auto stamp = statusOf (p)["lastSync"].get<std::string>();
        EXPECT_TRUE (std::regex_match (stamp, shape)) << stamp;
        EXPECT_EQ (stamp.substr (stamp.size() - std::strlen (c.suffix)), c.suffix) << stamp;
        // The time is read before and after setProjects, so the stamp's minute matches one of the
        // two even when the call crosses a minute boundary.
        EXPECT_TRUE (stamp.rfind (localMinute (before), 0) == 0 || stamp.rfind (localMinute (after), 0) == 0) << stamp;
        EXPECT_EQ (triggers.generalCount(), 1);
    }
}

TEST_F (AccountState, SyncProjectsAndStartUserSyncQueueTheirJobs)
{
    service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{}})");
    service.answer ("GET", "/api/v1/me", 200, "{}");
    VeltrixAudioProcessor p;
    statusOf (p)["logged"] = true;

    p.syncProjects();
    p.startUserSync ("tok-4");
    waitForSyncPool (p);

    const auto received = service.received();
    ASSERT_EQ (received.size(), 2u);
    // The projects request is queued first, and the test expects it to be received first.
    EXPECT_EQ (received[0].target, "/api/v1/projects");
    EXPECT_EQ (received[1].target, "/api/v1/me");
    EXPECT_EQ (received[1].header ("Authorization"), "Bearer tok-4");
    EXPECT_EQ (p.projectsDocument, json::parse (R"({"projects":{}})"));
}

// The page's "click to sync" while a sync is running: the running one may have
// asked before the change the user wants to see, so one more sync follows it,
// and only one however often the user clicks.
TEST_F (AccountState, AClickToSyncDuringASyncGetsAnAnswerFetchedAfterIt)
{
    // The gate holds the first answer until open(), which keeps the first sync running while the
    // clicks arrive.
    AnswerGate gate;
    std::atomic<int> asked { 0 };
    const auto first = gate.answer (200, R"({"projects":{"before":{}}})");
    service.on ("GET", "/api/v1/projects", [&] (const httplib::Request& request, httplib::Response& response)
    {
        // Only the first request goes through the gate; any later one answers at once with the
        // "after" model.
        if (asked++ == 0)
            return first (request, response);
        response.set_content (R"({"projects":{"after":{}}})", "application/json");
    });
    VeltrixAudioProcessor p;
    statusOf (p)["logged"] = true;

    p.syncProjects();
    // Waits until the first request is held at the gate, so the three clicks surely come during
    // that sync.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gate.waiting.load() == 1; }));
    for (int click = 0; click < 3; ++click)
        p.syncProjects();
    gate.open();
    waitForSyncPool (p);

    // Two requests in all: the three clicks collapse into one follow-up sync, and its "after"
    // answer must be the model that is kept.
    EXPECT_EQ (asked.load(), 2);
    const juce::ScopedLock sl (p.stateLock());
    EXPECT_EQ (p.projectsDocument, json::parse (R"({"projects":{"after":{}}})"));
}

//==============================================================================
TEST_F (AccountState, AStoredTokenSignsInAtConstruction)
{
    service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"e@x.test","account_id":"acc-1"}})");
    {
        VeltrixAudioProcessor first;
        first.setSetting ("userToken", "stored-tok");
        // Saved at once so the next processor finds the token in the settings file while it is
        // being constructed.
        first.saveSettingsNow();
    }

    VeltrixAudioProcessor p;
    EXPECT_NE (authorizationOf (p), "");   // no empty header was set
    waitForSyncPool (p);

    const auto me = service.received ("GET", "/api/v1/me");
    ASSERT_EQ (me.size(), 1u);
    EXPECT_EQ (me[0].header ("Authorization"), "Bearer stored-tok");
    EXPECT_EQ (statusOf (p)["logged"], true);
    EXPECT_EQ (statusOf (p)["userEmail"], "e@x.test");
    EXPECT_EQ (authorizationOf (p), "Bearer stored-tok");
}

TEST_F (AccountState, TheTimerQueuesTheChecksByModeUnlessThePlayHeadPlays)
{
    service.answer ("GET", "/", 200, "<html></html>", "text/html");
    service.answer ("GET", "/api/v1/me", 200, "{}");
    service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{}})");

    // Local mode checks the page and the user, account mode adds the projects, and a playing head
    // queues nothing.
    const struct { const char* name; bool playing; int mode; std::vector<std::string> targets; } cases[] = {
        { "local mode", false, 2, { "/", "/api/v1/me" } },
        { "account mode", false, 1, { "/", "/api/v1/me", "/api/v1/projects" } },
        { "host playing", true, 1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The settings are deleted for each case so that a token saved by the previous case does
        // not carry over.
        settingsFile().getParentDirectory().deleteRecursively();
        VeltrixAudioProcessor p;
        p.setSetting ("userToken", "timer-tok");
        p.getStateTree().setProperty ("mode", c.mode, nullptr);
        // The head is declared after p, so it is destroyed first; setPlayHead (nullptr) at the end
        // keeps p from holding a pointer to it.
        PlayingHead head;
        if (c.playing)
            p.setPlayHead (&head);
        // Drops the requests made during construction, so only the timer's requests are compared.
        service.forget();

        p.timerCallback();
        waitForSyncPool (p);

        std::vector<std::string> targets;
        for (const auto& r : service.received())
            targets.push_back (r.target);
        EXPECT_EQ (targets, c.targets);
        if (! c.targets.empty())
            EXPECT_EQ (service.received ("GET", "/api/v1/me")[0].header ("Authorization"), "Bearer timer-tok");
        p.setPlayHead (nullptr);
    }
}

TEST_F (AccountState, TheFirstPrepareQueuesAProjectsSync)
{
    service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{}})");
    VeltrixAudioProcessor p;
    p.getStateTree().setProperty ("mode", 1, nullptr);
    statusOf (p)["logged"] = true;

    p.prepareToPlay (48000.0, 256);
    waitForSyncPool (p);
    // A second prepare with the same settings must not queue another sync; exactly one projects
    // request is expected.
    p.prepareToPlay (48000.0, 256);
    waitForSyncPool (p);

    EXPECT_EQ (service.received ("GET", "/api/v1/projects").size(), 1u);
    EXPECT_TRUE (statusOf (p)["lastSync"].is_string());
}

TEST_F (AccountState, AnAccountModeRestoreRecomputesTheReadOnlyFlag)
{
    // Builds a state blob with the given mode, selected account acc-9 and a track, followed by two
    // zero u32 values.
    const auto blobFor = [] (const char* mode)
    {
        return Blob().xmlBlock (juce::String ("<savedParams mode=\"") + mode
                                + "\" selectedUserAccountId=\"acc-9\" selectedTrackId=\"t\"/>")
                     .u32 (0).u32 (0).block();
    };

    VeltrixAudioProcessor account;
    const auto accountBlob = blobFor ("1");
    account.setStateInformation (accountBlob.getData(), (int) accountBlob.getSize());
    EXPECT_EQ (statusOf (account)["fromAnotherAccount"], true);   // signed out, a track of acc-9 shown

    VeltrixAudioProcessor local;
    const auto localBlob = blobFor ("2");
    local.setStateInformation (localBlob.getData(), (int) localBlob.getSize());
    EXPECT_EQ (statusOf (local)["fromAnotherAccount"], false);     // left alone in local mode
}
