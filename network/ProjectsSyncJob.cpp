#include "network/ProjectsSyncJob.h"

#include "core/VeltrixAudioProcessor.h"
#include "network/AnswerJson.h"
#include "network/ProjectsModel.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"

ProjectsSyncJob::ProjectsSyncJob (VeltrixAudioProcessor& p, const juce::String& name)
    : juce::ThreadPoolJob (name), processor (&p)
{
}

namespace
{
// Hands the fetched list to the processor on the message thread.
void postHandOver (juce::WeakReference<VeltrixAudioProcessor> weak, std::shared_ptr<const nlohmann::json> list)
{
    juce::MessageManager::callAsync ([weak, list]
    {
        if (auto* processor = weak.get())
            processor->setProjects (*list);
    });
}

bool isBoolean (const nlohmann::json& status, const char* key, bool value)
{
    const auto entry = status.find (key);
    return entry != status.end() && entry->is_boolean() && entry->get<bool>() == value;
}
} // namespace

juce::ThreadPoolJob::JobStatus ProjectsSyncJob::runJob()
{
    if (processor->isHostPlaying())
        return jobHasFinished;

    WebRequest base;
    {
        const juce::ScopedLock sl (processor->stateLock());
        const auto& status = processor->statusDocument["status"];
        if (isBoolean (status, "logged", false) || isBoolean (status, "fromAnotherAccount", true))
            return jobHasFinished;
        base = processor->requestTemplate;
    }

    auto request = makeGetRequest (base, makeApiUrl ("/projects"));
    const auto response = sendRequest (request);
    if (response.statusCode != 200)
        return jobHasFinished;

    const auto fail = [this]
    {
        const juce::ScopedLock sl (processor->stateLock());
        processor->statusDocument["status"]["selectedProjectNotFound"] = true;
        processor->triggerChange ("projects");
        return jobHasFinished;
    };

    auto list = parseAnswerJson (response.body);
    if (! (list.is_object() || list.is_null()))
        return fail();

    std::string selectedProjectId;
    {
        const juce::ScopedLock sl (processor->stateLock());
        selectedProjectId = processor->getStateTree().getProperty ("selectedProjectId").toString().toStdString();
    }

    if (! selectedProjectId.empty() && ! modelHasProject (list, selectedProjectId))
    {
        auto single = makeGetRequest (base, makeApiUrl ("/projects/" + encodeUrlPathSegment (juce::String::fromUTF8 (selectedProjectId.c_str())).toStdString()));
        const auto projectResponse = sendRequest (single);

        if (projectResponse.statusCode == 200)
        {
            auto project = parseAnswerJson (projectResponse.body);
            if (project.is_discarded())
                return fail();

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
        const juce::ScopedLock sl (processor->stateLock());
        processor->statusDocument["status"]["selectedProjectNotFound"] = false;
        processor->projectsDocument = list;
    }

    const juce::ScopedLock sl (processor->stateLock());
    postHandOver (processor->getWeakReference(), std::make_shared<const nlohmann::json> (std::move (list)));
    processor->triggerChange ("projects");
    return jobHasFinished;
}
