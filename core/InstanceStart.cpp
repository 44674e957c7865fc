#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "platform/threading/ThreadLocalRandom.h"

#include "network/InternetCheckJob.h"
#include "network/ProjectsSyncJob.h"
#include "network/UserSyncJob.h"
#include "platform/threading/PoolJobs.h"

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;

// What turns a constructed processor into a running instance (the first
// prepare), the sync timer and the track title.

namespace
{
int drawInstanceId()
{
    return 10000 + veltrix::threadLocalRandom().nextInt (40000);
}
} // namespace

void VeltrixAudioProcessor::prepareToPlay (double, int)
{
    const int candidate = drawInstanceId();

    int32_t expected = 0;
    if (! uniqueId.compare_exchange_strong (expected, candidate))
        return;

    int mode = 0;
    {
        const juce::ScopedLock sl (stateLock());
        getStateTree().setProperty (StateKeys::uniqueId, candidate, nullptr);
        mode = (int) getStateTree().getProperty (StateKeys::mode, 0);
    }

    if (mode == Modes::local)
        queueEnableLocal();

    triggerChange();
    triggerChange ("toasts");
    triggerChange ("pictures");

    syncProjects();
}

void VeltrixAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock sl (stateLock());
    hostTrackProperties = properties;

    auto tree = getStateTree();
    if (tree.getProperty (StateKeys::localTrackTitle).toString().isEmpty())
        tree.setProperty (StateKeys::localTrackTitle, properties.name.isNotEmpty() ? properties.name : juce::String (BridgeContract::defaultTrackTitle), nullptr);
}

// Every 30 s, while the host is stopped: the reachability check, the user sync
// with the stored token and, in account mode, the projects sync, one after
// another on the sync pool's thread. A check or user sync from an earlier tick
// still waiting or running is not queued again, nor a projects sync behind one
// still waiting (see syncProjects), so a service that does not answer cannot
// make the queue grow.
void VeltrixAudioProcessor::timerCallback()
{
    int mode = Modes::local;
    {
        const juce::ScopedLock sl (stateLock());
        mode = (int) getStateTree().getProperty (StateKeys::mode, Modes::local);
    }

    queueSyncs (mode);
}

void VeltrixAudioProcessor::queueSyncs (int mode)
{
    if (isHostPlaying())
        return;

    if (! hasJobNamed (syncPool, internetCheckJobName))
        syncPool.addJob (new InternetCheckJob (*this, internetCheckJobName), true);

    if (! hasJobNamed (syncPool, userSyncJobName))
        startUserSync (getSetting (AppProperty::userToken));

    if (mode == Modes::account)
        syncProjects();
}

bool VeltrixAudioProcessor::isHostPlaying()
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return false;

    const auto position = hostPlayHead->getPosition();
    if (! position.hasValue())
        return false;

    return position->getIsPlaying() || position->getIsRecording();
}

void VeltrixAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    int mode = Modes::account;
    {
        const juce::ScopedLock sl (stateLock());
        getStateTree().setProperty (StateKeys::localTrackTitle, title, nullptr);
        mode = (int) getStateTree().getProperty (StateKeys::mode, Modes::account);
    }

    if (mode == Modes::local)
    {
        const juce::ScopedLock serverLock (localServerLock);
        if (localPort != 0)
            enableBonjour (localPort);
        else
            queueEnableLocal();
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}
