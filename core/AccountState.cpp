#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "network/InternetCheckJob.h"
#include "network/ProjectsSyncJob.h"
#include "network/UserSyncJob.h"
#include "platform/threading/PoolJobs.h"

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;
namespace Status = BridgeContract::Status;

// Signing in and out of the web service, the account fields of the status
// document, the read-only flag, and taking over a fetched projects model.

// A sign-in or a sign-out makes every answer asked for before it stale: the
// generation moves on (each job compares it under the state lock before it
// stores anything), and every job still waiting or running with the old
// token is cancelled: the syncs, the reachability check (it sends the
// request template's token) and the pictures announced on the websocket.
void VeltrixAudioProcessor::beginAccountChange()
{
    {
        const juce::ScopedLock sl (stateLock());
        ++accountGeneration;
    }
    for (const auto* name : { userSyncJobName, projectsSyncJobName, internetCheckJobName })
        cancelJobsNamed (syncPool, name);
    cancelJobsNamed (downloadPool, websocketPictureJobName);
}

void VeltrixAudioProcessor::callWhileAccountUnchanged (std::uint64_t generation,
                                                       std::function<void (VeltrixAudioProcessor&)> call)
{
    juce::MessageManager::callAsync ([weak = getWeakReference(), generation, call = std::move (call)]
    {
        auto* processor = weak.get();
        if (processor == nullptr)
            return;

        {
            const juce::ScopedLock sl (processor->stateLock());
            if (processor->accountGeneration != generation)
                return;
        }

        call (*processor);
    });
}

void VeltrixAudioProcessor::loginWithToken (const juce::String& token)
{
    beginAccountChange();
    setSetting (AppProperty::userToken, token);
    saveSettingsNow();
    updateFromAnotherAccount();
    triggerChange();
    startUserSync (token);
    triggerChange();
}

void VeltrixAudioProcessor::logout()
{
    beginAccountChange();
    clearUserInfo();

    // The documents replaced are freed after the lock.
    auto projects = nlohmann::json::object();
    auto user = nlohmann::json::object();
    {
        const juce::ScopedLock sl (stateLock());
        auto& tree = getStateTree();
        const int mode = (int) tree.getProperty (StateKeys::mode, Modes::account);
        if (mode == Modes::account && tree.getProperty (StateKeys::selectedTrackId).toString().isEmpty())
        {
            clearSelection (tree);
            std::swap (projectsDocument, projects);
        }
        std::swap (userDocument, user);
    }

    resetUser();

    setSetting (AppProperty::userToken, {});
    saveSettingsNow();

    triggerChange();
}

void VeltrixAudioProcessor::resetUser()
{
    auto user = nlohmann::json::object();
    {
        const juce::ScopedLock sl (stateLock());
        std::swap (userDocument, user);
        auto& status = statusDocument[BridgeContract::statusRecord];
        status[Status::logged] = false;
        status[Status::userAccountId] = nullptr;
        status[Status::userId] = nullptr;
        status[Status::userEmail] = nullptr;
        updateFromAnotherAccount();
    }

    triggerChange();
}

void VeltrixAudioProcessor::clearUserInfo (juce::ValueTree& tree)
{
    tree.setProperty (StateKeys::userAccountId, juce::String(), nullptr);
    tree.setProperty (StateKeys::userId, juce::String(), nullptr);
    tree.setProperty (StateKeys::userEmail, juce::String(), nullptr);
}

void VeltrixAudioProcessor::clearUserInfo()
{
    const juce::ScopedLock sl (stateLock());
    clearUserInfo (getStateTree());
}

void VeltrixAudioProcessor::updateFromAnotherAccount()
{
    const juce::ScopedLock sl (stateLock());
    auto& status = statusDocument[BridgeContract::statusRecord];
    const auto selectedAccount = getStateTree().getProperty (StateKeys::selectedUserAccountId).toString().toStdString();

    bool fromAnotherAccount = false;
    if (selectedAccount.empty())
    {
        fromAnotherAccount = false;
    }
    else if (const auto logged = status.find (Status::logged); logged != status.end() && logged->is_boolean() && ! logged->get<bool>())
    {
        fromAnotherAccount = true;
    }
    else
    {
        const auto account = status.find (Status::userAccountId);
        const auto signedInAccount = account != status.end() && account->is_string() ? account->get<std::string>() : std::string();
        fromAnotherAccount = selectedAccount != signedInAccount;
    }

    status[Status::fromAnotherAccount] = fromAnotherAccount;
}

void VeltrixAudioProcessor::setProjects (nlohmann::json projects)
{
    const auto stamp = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    {
        const juce::ScopedLock sl (stateLock());
        std::swap (projectsDocument, projects);   // the model replaced is freed after the lock
        statusDocument[BridgeContract::statusRecord][Status::lastSync] = stamp;
    }
    projects = {};

    triggerChange();
    loadSelectedTrackPictures();
}

// A projects sync that has not started yet answers this request too; one
// already running may have asked before the change the user wants to see, so
// another is queued behind it (never more than one).
void VeltrixAudioProcessor::syncProjects()
{
    if (! hasWaitingJobNamed (syncPool, projectsSyncJobName))
        syncPool.addJob (new ProjectsSyncJob (*this, projectsSyncJobName), true);
}

void VeltrixAudioProcessor::startUserSync (const juce::String& token)
{
    syncPool.addJob (new UserSyncJob (*this, userSyncJobName, token), true);
}

WebRequest VeltrixAudioProcessor::copyRequestTemplate()
{
    const juce::ScopedLock sl (stateLock());
    return requestTemplate;
}

void VeltrixAudioProcessor::setAuthorizationHeader (const juce::String& value)
{
    const juce::ScopedLock sl (stateLock());
    requestTemplate.setHeader ("Authorization", value);
}
