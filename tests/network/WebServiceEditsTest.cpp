/*
 * Tests the processor's edits that go to the web service: creating a project, creating a track and
 * changing a picture's description. prepare puts a processor into a signed-in account state with a
 * fetched model and a current selection, and sets its authorization header. Each test runs an edit
 * through perform and drains the message thread so the answer is handled. It then checks the
 * requests the fake received, their JSON bodies, projectsDocument, the selection properties in the
 * state tree, the toasts and the order of triggers seen by TriggerRecorder. Refused edits must
 * send nothing, and unexpected answers must leave model and selection alone while giving an error
 * toast.
 */
#include "support/CloudFixture.h"
#include "support/TriggerRecorder.h"
#include "support/ToastMessages.h"

using namespace veltrix::test;
using nlohmann::json;

namespace
{
// The body as the service received it, re-written compactly with its key order kept.
std::string receivedBody (const ReceivedRequest& r)
{
    // Parsing with ordered_json and dumping again removes the whitespace of the multi-line CRLF
    // body but keeps key order. A body that is not JSON throws and fails the test.
    return nlohmann::ordered_json::parse (r.body).dump();
}

juce::StringArray selectionOf (VeltrixAudioProcessor& p)
{
    // The four selection properties are read as strings so a whole selection can be compared
    // before and after an edit.
    juce::StringArray values;
    for (const auto* property : { "selectedUserAccountId", "selectedProjectId", "selectedVersionId", "selectedTrackId" })
        values.add (p.getStateTree().getProperty (property).toString());
    return values;
}

enum class Operation { project, track, description };

struct WebServiceEdits : WebServiceFixture
{
    // Signed in as "acc-1", account mode, p1 / v1 / t1 selected in a fetched model.
    void prepare (VeltrixAudioProcessor& p)
    {
        // The model holds one picture item with id "i1", which is the id the description operation
        // edits.
        showTrack (p, modelWithItems ({ { "i1", pictureItem ("i1", "file:///nowhere.jpg") } }));
        // The status fields, state tree and authorization header are all set while the processor's
        // state lock is held.
        const juce::ScopedLock sl (p.stateLock());
        auto& status = statusOf (p);
        status["logged"] = true;
        status["userAccountId"] = "acc-1";
        status["fromAnotherAccount"] = false;
        p.getStateTree().setProperty ("selectedUserAccountId", "acc-1", nullptr);
        p.setAuthorizationHeader ("Bearer tok-1");
    }

    static bool perform (VeltrixAudioProcessor& p, Operation operation, const juce::String& text)
    {
        switch (operation)
        {
            // The project and track edits report whether a request was started.
            case Operation::project: return p.createProject (text);
            case Operation::track: return p.createTrack (text);
            // editPictureDescription returns nothing, so it is reported as true and the tests do
            // not check its result.
            case Operation::description: p.editPictureDescription ("i1", text); return true;
        }
        return false;
    }
};
} // namespace

//==============================================================================
TEST_F (WebServiceEdits, NothingIsSentWhenAnEditCannotBeMade)
{
    // Each case breaks one precondition: signed out, read-only through another account, empty
    // text, or a missing version, project or track selection.
    const struct
    {
        const char* name;
        Operation operation;
        std::function<void (VeltrixAudioProcessor&)> change;
        const char* text;
    } cases[] = {
        { "project, signed out", Operation::project, [] (auto& p) { statusOf (p)["logged"] = false; }, "Album" },
        { "track, signed out", Operation::track, [] (auto& p) { statusOf (p)["logged"] = false; }, "Drums" },
        { "description, signed out", Operation::description, [] (auto& p) { statusOf (p)["logged"] = false; }, "Text" },
        { "project, read-only", Operation::project, [] (auto& p) { statusOf (p)["fromAnotherAccount"] = true; }, "Album" },
        { "description, read-only", Operation::description, [] (auto& p) { statusOf (p)["fromAnotherAccount"] = true; }, "Text" },
        { "project, empty title", Operation::project, [] (auto&) {}, "" },
        { "track, empty title", Operation::track, [] (auto&) {}, "" },
        { "description, empty text", Operation::description, [] (auto&) {}, "" },
        { "track, no version", Operation::track, [] (auto& p) { p.getStateTree().setProperty ("selectedVersionId", "", nullptr); }, "Drums" },
        { "track, no project", Operation::track, [] (auto& p) { p.getStateTree().removeProperty ("selectedProjectId", nullptr); }, "Drums" },
        { "description, no track", Operation::description, [] (auto& p) { p.getStateTree().setProperty ("selectedTrackId", "", nullptr); }, "Text" },
    };

    // Answers are prepared so that any request sent by mistake would succeed and show up in
    // received().
    service.answer ("POST", "/api/v1/projects/", 201, R"({"id":"p9"})");
    service.answer ("POST", "/api/v1/tracks/", 201, R"({"id":"t9"})");
    service.answer ("PUT", "/api/v1/pictures/i1", 201, R"({"id":"i1"})");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        prepare (p);
        c.change (p);
        // The model is copied and triggers are recorded only after the case's change, so
        // preparation and the change itself are not counted.
        const auto model = p.projectsDocument;
        TriggerRecorder triggers (p.getStateTree());

        const bool result = perform (p, c.operation, c.text);
        drainMessageThread();

        if (c.operation != Operation::description)
            EXPECT_FALSE (result);
        // The service is not reset between cases, so an empty list also shows that no earlier case
        // sent anything.
        EXPECT_TRUE (service.received().empty());
        EXPECT_TRUE (p.takeToasts().empty());
        EXPECT_TRUE (triggers.all.isEmpty());
        // The whole model stays equal to its earlier copy, so a refused edit changes nothing
        // locally.
        EXPECT_EQ (p.projectsDocument, model);
    }
}

TEST_F (WebServiceEdits, CreatingAProjectAddsAndSelectsIt)
{
    // The new id holds a slash, and of the two versions the answer lists, the one with the later
    // inserted_at value is expected to be selected.
    service.answer ("POST", "/api/v1/projects/", 201,
                    R"({"id":"p/2","title":"New album","versions":{"v-old":{"id":"v-old","inserted_at":"2026-01-01"},"v-new":{"id":"v-new","inserted_at":"2026-02-01"}}})");
    VeltrixAudioProcessor p;
    prepare (p);
    TriggerRecorder triggers (p.getStateTree());

    // The title holds quotes and non-ASCII text to check how they are written into the body.
    EXPECT_TRUE (p.createProject (juce::String::fromUTF8 ("New \"album\" \xc3\xa9")));
    drainMessageThread();

    const auto requests = service.received ("POST", "/api/v1/projects/");
    ASSERT_EQ (requests.size(), 1u);
    // The title goes nested under "project", with its quotes escaped and the non-ASCII bytes kept.
    EXPECT_EQ (receivedBody (requests[0]), "{\"project\":{\"title\":\"New \\\"album\\\" \xc3\xa9\"}}");
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer tok-1");
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");

    // The title comes from the answer, not from the text sent, and the new project is added beside
    // the existing p1 rather than replacing it.
    EXPECT_EQ (p.projectsDocument["projects"]["p/2"]["title"], "New album");
    EXPECT_TRUE (p.projectsDocument["projects"].contains ("p1"));
    EXPECT_EQ (p.getStateTree().getProperty ("selectedProjectId").toString(), "p/2");
    EXPECT_EQ (p.getStateTree().getProperty ("selectedVersionId").toString(), "v-new");
    // Selecting the new project and version clears the track selection.
    EXPECT_EQ (p.getStateTree().getProperty ("selectedTrackId").toString(), "");
    EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: A new project has been created" });
    // The selection's triggers come before "toasts" and "projects".
    EXPECT_EQ (triggers.describe(), "<general>,pictures,<general>,<general>,toasts,projects");
}

TEST_F (WebServiceEdits, CreatingATrackAddsAndSelectsIt)
{
    service.answer ("POST", "/api/v1/tracks/", 201, R"({"id":"t2","title":"Drums","items":{}})");
    VeltrixAudioProcessor p;
    prepare (p);

    EXPECT_TRUE (p.createTrack ("Drums"));
    drainMessageThread();

    const auto requests = service.received ("POST", "/api/v1/tracks/");
    ASSERT_EQ (requests.size(), 1u);
    // version_id comes first, taken from the current selection, then the track title nested under
    // "track".
    EXPECT_EQ (receivedBody (requests[0]), R"({"version_id":"v1","track":{"title":"Drums"}})");
    // The answer is stored under the selected project and version, keyed by its id.
    EXPECT_EQ (p.projectsDocument["projects"]["p1"]["versions"]["v1"]["tracks"]["t2"]["title"], "Drums");
    EXPECT_EQ (p.getStateTree().getProperty ("selectedTrackId").toString(), "t2");
    EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: A new track has been created." });
}

TEST_F (WebServiceEdits, EditingADescriptionReplacesTheItem)
{
    // The id "pic/1?" is encoded into a single path segment, so the slash and question mark become
    // escapes.
    service.answer ("PUT", "/api/v1/pictures/pic%2F1%3F", 201, R"({"id":"pic/1?","type":"picture","description":"Amp settings"})");
    VeltrixAudioProcessor p;
    prepare (p);
    TriggerRecorder triggers (p.getStateTree());

    p.editPictureDescription ("pic/1?", "Amp settings");
    drainMessageThread();

    const auto requests = service.received ("PUT", "/api/v1/pictures/pic%2F1%3F");
    ASSERT_EQ (requests.size(), 1u);
    // The body names the selected project and track before the picture's new description.
    EXPECT_EQ (receivedBody (requests[0]), R"({"project_id":"p1","track_id":"t1","picture":{"description":"Amp settings"}})");
    const auto& items = p.projectsDocument["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"];
    // The item under its raw id is now exactly the answer object.
    EXPECT_EQ (items["pic/1?"], (json { { "id", "pic/1?" }, { "type", "picture" }, { "description", "Amp settings" } }));
    EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: Picture description has been updated" });
    // Only the toast and the model update fire; the selection is left as it was.
    EXPECT_EQ (triggers.describe(), "toasts,projects");
    EXPECT_EQ (p.getStateTree().getProperty ("selectedTrackId").toString(), "t1");
}

TEST_F (WebServiceEdits, UnexpectedAnswersGiveTheErrorToast)
{
    const struct
    {
        const char* name;
        Operation operation;
        int status;          // 0: no answer
        const char* body;
        bool beforeFirstSync;
        const char* logPrefix;   // nullptr: no log line
    } cases[] = {
        { "project, 200", Operation::project, 200, R"({"id":"p9"})", false, nullptr },
        { "track, 500", Operation::track, 500, R"({"error":"x"})", false, nullptr },
        { "description, 404", Operation::description, 404, "{}", false, nullptr },
        { "project, no answer", Operation::project, 0, "", false, nullptr },
        { "track, id is a number", Operation::track, 201, R"({"id":7,"title":"Drums"})", false, "Error creating track: " },
        { "project, no id", Operation::project, 201, R"({"title":"x"})", false, "Error creating project: " },
        { "description, not JSON", Operation::description, 201, "<html>created</html>", false, "Error updating description: " },
        { "project, before the first sync", Operation::project, 201, R"({"id":"p9"})", true, "Error creating project: " },
        { "track, version not in the model", Operation::track, 201, R"({"id":"t9"})", true, "Error creating track: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fake is reset each round so the single-request check below counts only this case's
        // request.
        service.forget();
        for (const auto* target : { "/api/v1/projects/", "/api/v1/tracks/" })
            service.answer ("POST", target, c.status, c.body);
        service.answer ("PUT", "/api/v1/pictures/i1", c.status, c.body);
        // Only the no-answer case points the base at a closed port. The optional lives to the end
        // of the iteration and covers the whole edit.
        std::optional<ScopedWebServiceBase> nowhere;
        if (c.status == 0)
            nowhere.emplace ("http://127.0.0.1:" + std::to_string (closedPort()));

        VeltrixAudioProcessor p;
        prepare (p);
        if (c.beforeFirstSync)
            p.projectsDocument = json();
        const auto model = p.projectsDocument;
        const auto selection = selectionOf (p);
        TriggerRecorder triggers (p.getStateTree());
        // LogCapture collects the log lines written during this case only.
        LogCapture log;

        const bool result = perform (p, c.operation, "Text");
        drainMessageThread();

        if (c.operation != Operation::description)
            EXPECT_FALSE (result);
        EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "error: An error occured" });
        // Even a failed edit fires the toast trigger and then the projects trigger.
        EXPECT_EQ (triggers.describe(), "toasts,projects");
        EXPECT_EQ (p.projectsDocument, model);
        EXPECT_EQ (selectionOf (p), selection);
        // With no answer nothing reaches the fake, so the request count is only checked when a
        // server answered.
        if (c.status != 0)
            EXPECT_EQ (service.received().size(), 1u);

        const auto lines = log.all();
        if (c.logPrefix == nullptr)
        {
            EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("|");
        }
        else
        {
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].startsWith (c.logPrefix)) << lines[0];
            // The line must be longer than its prefix, so some detail follows the fixed text.
            EXPECT_GT (lines[0].length(), juce::String (c.logPrefix).length());
        }
    }
}
