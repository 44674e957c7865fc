/*
 * Creates projects and tracks and edits picture descriptions through one shared routine, runEdit.
 * Each public method fills an Edit with a request builder, the path where the answer goes and an
 * optional follow-up. runEdit checks the status document and the selection under the state lock
 * and sends the request. On a 201 answer it adds the parsed answer to the projects document and
 * shows a success toast; any other outcome shows an error toast.
 */
#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"
#include "core/PageToast.h"

#include "network/AnswerJson.h"
#include "network/ProjectsModel.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"

#include <stdexcept>

#include "BridgeContract.h"

namespace Status = BridgeContract::Status;

// Creating projects and tracks and editing picture descriptions on the web
// service. Each runs on the message thread and waits for the service's answer;
// a 201 answer is added to the projects model.

namespace
{
// True only when the status record is an object holding this key as a boolean equal to value. A
// missing record or key, or a non-boolean, gives false, so an absent sign-in flag blocks nothing.
bool statusFieldIs (const nlohmann::json& document, const char* key, bool value)
{
    const auto status = document.is_object() ? document.find (BridgeContract::statusRecord) : document.end();
    if (! document.is_object() || status == document.end() || ! status->is_object())
        return false;
    const auto it = status->find (key);
    return it != status->end() && it->is_boolean() && it->get<bool>() == value;
}

// A one-property object: objectWith ("title", title) gives {"title": title}, which then sits under
// a body field such as "project".
juce::var objectWith (const juce::String& name, const juce::String& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (name, value);
    return juce::var (object);
}

// The answer and its id, read as a text.
std::pair<nlohmann::json, std::string> readCreatedAnswer (const juce::String& body)
{
    auto answer = parseAnswerJson (body);
    if (answer.is_discarded())
        throw std::runtime_error ("the answer is not JSON");

    // Throws when the id is missing or is not a string; runEdit catches this, logs it and shows
    // the error toast, and the projects document stays as it was.
    auto id = answer.at ("id").get<std::string>();
    return { std::move (answer), std::move (id) };
}

// The selected ids, copied under the state lock so the request can be built and sent after the
// lock is released.
struct Selection
{
    std::string projectId, versionId, trackId;
};

void toast (VeltrixAudioProcessor& p, const char* type, const char* message)
{
    p.pushToast (makeToast (type, message));
}
} // namespace

namespace
{
// The steps every edit shares: the sign-in and read-only checks, the needed
// selection, the request, and on 201 the "add" at the path the edit gives,
// the success toast and what follows it. Returns the result.
struct Edit
{
    const char* logPrefix;
    const char* successMessage;
    bool needsVersion = false;
    bool needsTrack = false;
    std::function<WebRequest (const WebRequest& base, const Selection&)> makeRequest;
    // The path, in ids, at which the created answer is added to the projects document.
    std::function<std::vector<std::string> (const Selection&, const std::string& id)> patchPath;
    // Optional; runs last, after the success toast, with the new id.
    std::function<void (const std::string& id)> afterSuccess;
};

bool runEdit (VeltrixAudioProcessor& p, const juce::String& text, const Edit& edit)
{
    Selection selection;
    {
        // Held only while reading the status and the selection; the blocking request below runs
        // without it.
        const juce::ScopedLock sl (p.stateLock());
        // Signed out, another account's state or empty text returns false at once, with no
        // request, toast or change notice.
        if (statusFieldIs (p.statusDocument, Status::logged, false))
            return false;
        if (statusFieldIs (p.statusDocument, Status::fromAnotherAccount, true) || text.isEmpty())
            return false;

        const auto& tree = p.getStateTree();
        selection.projectId = tree.getProperty (StateKeys::selectedProjectId).toString().toStdString();
        selection.versionId = tree.getProperty (StateKeys::selectedVersionId).toString().toStdString();
        selection.trackId = tree.getProperty (StateKeys::selectedTrackId).toString().toStdString();
    }

    // Missing ids return false without a toast.
    if ((edit.needsVersion && (selection.projectId.empty() || selection.versionId.empty()))
        || (edit.needsTrack && selection.trackId.empty()))
        return false;

    bool result = false;
    try
    {
        auto request = edit.makeRequest (p.copyRequestTemplate(), selection);
        const auto response = sendRequest (request);

        // Only 201 counts as success; any other status, including 0 for a call that got no answer,
        // gives the error toast.
        if (response.statusCode == 201)
        {
            auto [answer, id] = readCreatedAnswer (response.body);
            {
                const juce::ScopedLock sl (p.stateLock());
                // For createProject with the answer id "42", the answer is added at projects/42.
                applyJsonPatch (p.projectsDocument, makeAddPatch (edit.patchPath (selection, id), std::move (answer)));
            }
            toast (p, BridgeContract::ToastTypes::success, edit.successMessage);
            if (edit.afterSuccess)
                edit.afterSuccess (id);
            result = true;
        }
        else
        {
            toast (p, BridgeContract::ToastTypes::error, "An error occured");
        }
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String (edit.logPrefix) + juce::String::fromUTF8 (e.what()));
        toast (p, BridgeContract::ToastTypes::error, "An error occured");
        result = false;
    }

    // Sent after every attempted request, whether or not it succeeded; only the early returns
    // above skip them.
    p.triggerChange ("toasts");
    p.triggerChange ("projects");
    return result;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

bool VeltrixAudioProcessor::createProject (const juce::String& title)
{
    Edit edit;
    edit.logPrefix = "Error creating project: ";
    edit.successMessage = "A new project has been created";
    edit.makeRequest = [&title] (const WebRequest& base, const Selection&)
    {
        auto request = makePostRequest (base, makeApiUrl ("/projects/"));
        withBodyField (request, "project", objectWith ("title", title));
        return request;
    };
    edit.patchPath = [] (const Selection&, const std::string& id) { return std::vector<std::string> { "projects", id }; };
    edit.afterSuccess = [this] (const std::string& id) { setSelectedProjectId (fromUtf8 (id)); };
    return runEdit (*this, title, edit);
}

// Needs a selected project and version; the new track is added under that version and is then
// selected.
bool VeltrixAudioProcessor::createTrack (const juce::String& title)
{
    Edit edit;
    edit.logPrefix = "Error creating track: ";
    edit.successMessage = "A new track has been created.";
    edit.needsVersion = true;
    edit.makeRequest = [&title] (const WebRequest& base, const Selection& selection)
    {
        auto request = makePostRequest (base, makeApiUrl ("/tracks/"));
        withBodyField (request, "version_id", fromUtf8 (selection.versionId));
        withBodyField (request, "track", objectWith ("title", title));
        return request;
    };
    edit.patchPath = [] (const Selection& s, const std::string& id)
    {
        return std::vector<std::string> { "projects", s.projectId, "versions", s.versionId, "tracks", id };
    };
    edit.afterSuccess = [this] (const std::string& id) { setSelectedTrackId (fromUtf8 (id)); };
    return runEdit (*this, title, edit);
}

// Needs a selected project, version and track. The result of runEdit is dropped, so a failure
// shows only as the toast.
void VeltrixAudioProcessor::editPictureDescription (const juce::String& pictureId, const juce::String& description)
{
    Edit edit;
    edit.logPrefix = "Error updating description: ";
    edit.successMessage = "Picture description has been updated";
    edit.needsVersion = true;
    edit.needsTrack = true;
    edit.makeRequest = [&pictureId, &description] (const WebRequest& base, const Selection& selection)
    {
        WebRequest request (base);
        request.method = "PUT";
        // Encoded as a single segment, so a picture id holding "/" cannot reach another path.
        request.urlText = makeApiUrl ("/pictures/" + encodeUrlPathSegment (pictureId).toStdString());
        withBodyField (request, "project_id", fromUtf8 (selection.projectId));
        withBodyField (request, "track_id", fromUtf8 (selection.trackId));
        withBodyField (request, "picture", objectWith ("description", description));
        return request;
    };
    edit.patchPath = [] (const Selection& s, const std::string& id)
    {
        return std::vector<std::string> { "projects", s.projectId, "versions", s.versionId, "tracks", s.trackId, "items", id };
    };
    runEdit (*this, description, edit);
}
