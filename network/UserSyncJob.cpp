#include "network/UserSyncJob.h"

#include "core/VeltrixAudioProcessor.h"
#include "network/AnswerJson.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"

UserSyncJob::UserSyncJob (VeltrixAudioProcessor& p, const juce::String& name, const juce::String& userToken)
    : juce::ThreadPoolJob (name), processor (&p), token (userToken)
{
}

namespace
{
// Signs the user out after the web service refused the token, on the message
// thread, and empties the template's "Authorization" value.
void postSignOut (juce::WeakReference<VeltrixAudioProcessor> weak)
{
    juce::MessageManager::callAsync ([weak]
    {
        auto* processor = weak.get();
        if (processor == nullptr)
            return;

        processor->logout();
        processor->setAuthorizationHeader ({});
    });
}

// Takes over the account fields of a user answer whose user holds a text id and e-mail.
bool copyAccountFields (nlohmann::json& status, const nlohmann::json& answer)
{
    if (! answer.is_object())
        return false;

    const auto user = answer.find ("user");
    if (user == answer.end() || ! user->is_object())
        return false;

    const auto id = user->find ("id");
    const auto email = user->find ("email");
    if (id == user->end() || ! id->is_string() || email == user->end() || ! email->is_string())
        return false;

    const auto accountId = user->find ("account_id");
    status["userAccountId"] = accountId != user->end() ? *accountId : nlohmann::json();
    status["userId"] = *id;
    status["userEmail"] = *email;
    return true;
}
} // namespace

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    if (token.isEmpty())
        return jobHasFinished;

    WebRequest base;
    {
        const juce::ScopedLock sl (processor->stateLock());
        processor->requestTemplate.setHeader ("Authorization", "Bearer " + token);
        base = processor->requestTemplate;
    }

    auto request = makeGetRequest (base, makeApiUrl ("/me"));
    const auto response = sendRequest (request);

    const juce::ScopedLock sl (processor->stateLock());
    auto& status = processor->statusDocument["status"];
    const int code = response.statusCode;

    if (code == 200)
    {
        status["internet"] = true;
        auto answer = parseAnswerJson (response.body);

        if (answer.is_object() || answer.is_null())
        {
            processor->userDocument = std::move (answer);
            status["logged"] = true;
            if (copyAccountFields (status, processor->userDocument))
                processor->updateFromAnotherAccount();
        }
        else
        {
            processor->resetUser();
        }
    }
    else if (code == 400 || code == 401)
    {
        status["internet"] = true;
        postSignOut (processor->getWeakReference());
    }
    else
    {
        status["internet"] = false;
        processor->resetUser();
    }

    processor->triggerChange();
    return jobHasFinished;
}
