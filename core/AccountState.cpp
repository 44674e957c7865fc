#include "core/VeltrixAudioProcessor.h"

#include "network/ProjectsSyncJob.h"
#include "network/UserSyncJob.h"

// Signing in and out of the web service, the account fields of the status
// document, the read-only flag, and taking over a fetched projects model.

void VeltrixAudioProcessor::loginWithToken (const juce::String& token)
{
    setSetting ("userToken", token);
    saveSettingsNow();
    updateFromAnotherAccount();
    triggerChange();
    startUserSync (token);
    triggerChange();
}

void VeltrixAudioProcessor::logout()
{
    clearUserInfo();

    {
        const juce::ScopedLock sl (stateLock());
        auto& tree = getStateTree();
        const int mode = (int) tree.getProperty ("mode", 1);
        if (mode == 1 && tree.getProperty ("selectedTrackId").toString().isEmpty())
        {
            clearSelection (tree);
            projectsDocument = nlohmann::json::object();
        }
        userDocument = nlohmann::json::object();
    }

    resetUser();

    setSetting ("userToken", {});
    saveSettingsNow();

    triggerChange();
}

void VeltrixAudioProcessor::resetUser()
{
    {
        const juce::ScopedLock sl (stateLock());
        userDocument = nlohmann::json::object();
        auto& status = statusDocument["status"];
        status["logged"] = false;
        status["userAccountId"] = nullptr;
        status["userId"] = nullptr;
        status["userEmail"] = nullptr;
        updateFromAnotherAccount();
    }

    triggerChange();
}

void VeltrixAudioProcessor::clearUserInfo (juce::ValueTree& tree)
{
    tree.setProperty ("userAccountId", juce::String(), nullptr);
    tree.setProperty ("userId", juce::String(), nullptr);
    tree.setProperty ("userEmail", juce::String(), nullptr);
}

void VeltrixAudioProcessor::clearUserInfo()
{
    const juce::ScopedLock sl (stateLock());
    clearUserInfo (getStateTree());
}

void VeltrixAudioProcessor::updateFromAnotherAccount()
{
    const juce::ScopedLock sl (stateLock());
    auto& status = statusDocument["status"];
    const auto selectedAccount = getStateTree().getProperty ("selectedUserAccountId").toString().toStdString();

    bool fromAnotherAccount = false;
    if (selectedAccount.empty())
    {
        fromAnotherAccount = false;
    }
    else if (const auto logged = status.find ("logged"); logged != status.end() && logged->is_boolean() && ! logged->get<bool>())
    {
        fromAnotherAccount = true;
    }
    else
    {
        const auto account = status.find ("userAccountId");
        const auto signedInAccount = account != status.end() && account->is_string() ? account->get<std::string>() : std::string();
        fromAnotherAccount = selectedAccount != signedInAccount;
    }

    status["fromAnotherAccount"] = fromAnotherAccount;
}

void VeltrixAudioProcessor::setProjects (nlohmann::json projects)
{
    {
        const juce::ScopedLock sl (stateLock());
        projectsDocument = std::move (projects);
        statusDocument["status"]["lastSync"] = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    }

    triggerChange();
    loadSelectedTrackPictures();
}

void VeltrixAudioProcessor::syncProjects()
{
    syncPool.addJob (new ProjectsSyncJob (*this, "Projects sync"), true);
}

void VeltrixAudioProcessor::startUserSync (const juce::String& token)
{
    syncPool.addJob (new UserSyncJob (*this, "User sync", token), true);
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
