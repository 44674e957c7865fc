/*
 * Fetches the signed-in user's projects list on a pool thread and hands it to the processor on the
 * message thread. sync reads the request template and account generation under the state lock and
 * sends requests without it. Before each write under the lock it checks that the job was not
 * stopped and the generation is unchanged, so an answer for an earlier user is dropped. A selected
 * project missing from the list is fetched on its own and patched in; otherwise the list also
 * replaces the processor's projects document at once.
 */
#include "network/ProjectsSyncJob.h"
#include "core/StateKeys.h"

#include "core/VeltrixAudioProcessor.h"
#include "network/AnswerJson.h"
#include "network/ProjectsModel.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"
#include "platform/threading/ThreadBody.h"

#include "BridgeContract.h"

namespace Status = BridgeContract::Status;

ProjectsSyncJob::ProjectsSyncJob (VeltrixAudioProcessor& p, const juce::String& name)
    : juce::ThreadPoolJob (name), processor (&p)
{
}

namespace
{
// Hands the fetched list to the processor on the message thread, unless the
// signed-in user changed since it was asked for.
void postHandOver (VeltrixAudioProcessor& processor, std::shared_ptr<nlohmann::json> list, std::uint64_t accountGeneration)
{
    // The shared pointer lets the callback be copied without copying the model, which setProjects
    // receives moved out.
    processor.callWhileAccountUnchanged (accountGeneration, [list] (VeltrixAudioProcessor& p)
    {
        p.setProjects (std::move (*list));
    });
}

bool fieldIs (const nlohmann::json& status, const char* key, bool value)
{
    const auto entry = status.find (key);
    // A missing key or a non-boolean value matches neither true nor false.
    return entry != status.end() && entry->is_boolean() && entry->get<bool>() == value;
}
} // namespace

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    return runThreadBody ([this] { return sync(); }, jobHasFinished);
}

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::sync()
{
    if (processor->isHostPlaying())
        return jobHasFinished;

    // The signed-in user the answers are asked for: they are taken only while it
    // is still the same.
    WebRequest base;
    std::uint64_t accountGeneration = 0;
    {
        const juce::ScopedLock sl (processor->stateLock());
        const auto& status = processor->statusDocument[BridgeContract::statusRecord];
        // Only an explicit false for logged or true for fromAnotherAccount stops the sync; absent
        // flags let it run.
        if (fieldIs (status, Status::logged, false) || fieldIs (status, Status::fromAnotherAccount, true))
            return jobHasFinished;
        base = processor->requestTemplate;
        accountGeneration = processor->accountGeneration;
    }

    const auto stop = [this] { return shouldExit(); };
    const auto current = [this, accountGeneration]
    {
        // Every caller holds the state lock when this runs.
        return ! shouldExit() && processor->accountGeneration == accountGeneration;   // under the state lock
    };

    auto request = makeGetRequest (base, makeApiUrl ("/projects"));
    const auto response = sendRequest (request, stop);
    // Any status other than 200 leaves the model and the status flags as they were.
    if (response.statusCode != 200 || shouldExit())
        return jobHasFinished;

    const auto fail = [this, &current]
    {
        const juce::ScopedLock sl (processor->stateLock());
        if (! current())
            return jobHasFinished;
        processor->statusDocument[BridgeContract::statusRecord][Status::selectedProjectNotFound] = true;
        processor->triggerChange ("projects");
        return jobHasFinished;
    };

    auto list = parseAnswerJson (response.body);
    // A null answer counts as an empty list, so a selected project is then fetched on its own
    // below.
    if (! (list.is_object() || list.is_null()))
        return fail();

    std::string selectedProjectId;
    {
        const juce::ScopedLock sl (processor->stateLock());
        selectedProjectId = processor->getStateTree().getProperty (StateKeys::selectedProjectId).toString().toStdString();
    }

    if (! selectedProjectId.empty() && ! modelHasProject (list, selectedProjectId))
    {
        // The id is encoded as one path segment of the address.
        auto single = makeGetRequest (base, makeApiUrl ("/projects/" + encodeUrlPathSegment (juce::String::fromUTF8 (selectedProjectId.c_str())).toStdString()));
        const auto projectResponse = sendRequest (single, stop);
        if (shouldExit())
            return jobHasFinished;

        // Any other status keeps the list as fetched, which is still handed over below.
        if (projectResponse.statusCode == 200)
        {
            auto project = parseAnswerJson (projectResponse.body);
            if (project.is_discarded())
                return fail();

            // The patch needs "projects" as its parent; a null list becomes an object here, while
            // a "projects" that is no object makes the patch fail.
            if (list.is_null() || ! list.contains ("projects"))
                list["projects"] = nlohmann::json::object();

            try
            {
                applyJsonPatch (list, makeAddPatch ({ "projects", selectedProjectId }, std::move (project)));
            }
            catch (const JsonPatchError&)
            {
                return fail();
            }

            processor->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        }
    }
    else
    {
        // Copied before the lock is taken; the model it replaces is freed after.
        auto copy = list;
        {
            const juce::ScopedLock sl (processor->stateLock());
            if (! current())
                return jobHasFinished;
            processor->statusDocument[BridgeContract::statusRecord][Status::selectedProjectNotFound] = false;
            std::swap (processor->projectsDocument, copy);
        }
    }

    // The last generation check and the posting share one lock hold, and the posted hand-over
    // checks the generation again when it runs.
    auto handedOver = std::make_shared<nlohmann::json> (std::move (list));
    const juce::ScopedLock sl (processor->stateLock());
    if (! current())
        return jobHasFinished;
    postHandOver (*processor, std::move (handedOver), accountGeneration);
    processor->triggerChange ("projects");
    return jobHasFinished;
}
