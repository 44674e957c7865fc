#include "network/UserSyncJob.h"

#include "core/VeltrixAudioProcessor.h"
#include "network/AnswerJson.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"
#include "platform/threading/ThreadBody.h"

#include "BridgeContract.h"

namespace Status = BridgeContract::Status;

UserSyncJob::UserSyncJob (VeltrixAudioProcessor& p, const juce::String& name, const juce::String& userToken)
    : juce::ThreadPoolJob (name), processor (&p), token (userToken)
{
    const juce::ScopedLock sl (p.stateLock());
    accountGeneration = p.accountGeneration;
}

namespace
{
// Signs the user out after the web service refused the token, on the message
// thread, and empties the template's "Authorization" value; unless the user
// changed meanwhile, so that a late refusal of an old token never signs out a
// new sign-in.
void postSignOut (VeltrixAudioProcessor& processor, std::uint64_t accountGeneration)
{
    processor.callWhileAccountUnchanged (accountGeneration, [] (VeltrixAudioProcessor& p)
    {
        p.logout();
        p.setAuthorizationHeader ({});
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
    status[Status::userAccountId] = accountId != user->end() ? *accountId : nlohmann::json();
    status[Status::userId] = *id;
    status[Status::userEmail] = *email;
    return true;
}
} // namespace

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    return runThreadBody ([this] { return sync(); }, jobHasFinished);
}

juce::ThreadPoolJob::JobStatus UserSyncJob::sync()
{
    if (token.isEmpty())
        return jobHasFinished;

    WebRequest base;
    {
        const juce::ScopedLock sl (processor->stateLock());
        if (processor->accountGeneration != accountGeneration)
            return jobHasFinished;
        processor->requestTemplate.setHeader ("Authorization", "Bearer " + token);
        base = processor->requestTemplate;
    }

    auto request = makeGetRequest (base, makeApiUrl ("/me"));
    const auto response = sendRequest (request, [this] { return shouldExit(); });
    if (shouldExit())
        return jobHasFinished;

    const int code = response.statusCode;

    // Parsed before the lock is taken; the document it replaces is freed after.
    nlohmann::json answer;
    if (code == 200)
        answer = parseAnswerJson (response.body);

    {
        const juce::ScopedLock sl (processor->stateLock());
        if (processor->accountGeneration != accountGeneration)
            return jobHasFinished;

        auto& status = processor->statusDocument[BridgeContract::statusRecord];

        if (code == 200)
        {
            status[Status::internet] = true;

            if (answer.is_object() || answer.is_null())
            {
                std::swap (processor->userDocument, answer);
                status[Status::logged] = true;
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
            status[Status::internet] = true;
            postSignOut (*processor, accountGeneration);
        }
        else
        {
            status[Status::internet] = false;
            processor->resetUser();
        }

        processor->triggerChange();
    }

    return jobHasFinished;
}
