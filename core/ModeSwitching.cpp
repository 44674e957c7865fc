#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "network/PictureDownloaderJob.h"
#include "platform/memory/FreedMemoryRelease.h"
#include "platform/threading/PoolJobs.h"

#include "BridgeContract.h"

namespace Modes = BridgeContract::Modes;
namespace Status = BridgeContract::Status;

// Switching between account mode (1) and local mode (2), and the page's
// settings edits.

namespace
{
bool isTrue (const nlohmann::json& status, const char* key)
{
    if (! status.is_object())
        return false;
    const auto it = status.find (key);
    return it != status.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

bool VeltrixAudioProcessor::canToggleMode()
{
    const juce::ScopedLock sl (stateLock());
    const int mode = (int) getStateTree().getProperty (StateKeys::mode, Modes::account);
    const bool picturesHeld = ! pictureImages.empty();

    static const nlohmann::json noStatus;
    const auto it = statusDocument.is_object() ? statusDocument.find (BridgeContract::statusRecord) : statusDocument.end();
    const auto& status = statusDocument.is_object() && it != statusDocument.end() ? *it : noStatus;

    if (mode == Modes::local && picturesHeld)
        return false;
    if (isTrue (status, Status::fromAnotherAccount))
        return false;
    return isTrue (status, Status::logged) || ! picturesHeld;
}

void VeltrixAudioProcessor::toggleMode (int requestedMode)
{
    // The page only asks for 1 or 2; anything else changes nothing.
    if (requestedMode != Modes::account && requestedMode != Modes::local)
        return;

    // The check, the end of the mode being left and the new mode are one hold
    // of the state lock: a picture received before it refuses the switch, and
    // every store after it finds the new mode (each store compares the mode,
    // and what it was asked under, in the same hold of the lock as the store).
    int modeLeft = Modes::account;
    DroppedPictures dropped;
    {
        const juce::ScopedLock sl (stateLock());
        if (! canToggleMode())
            return;

        auto& tree = getStateTree();
        modeLeft = (int) tree.getProperty (StateKeys::mode, Modes::account);

        cancelWorkOfModeLeft (requestedMode);
        dropped = takeAllPictures();
        if (requestedMode == Modes::local && modeLeft != Modes::local)
            clearSelection (tree);
        if (requestedMode != modeLeft)
            ++modeGeneration;
        tree.setProperty (StateKeys::mode, requestedMode, nullptr);
    }
    dropped = {};
    FreedMemoryRelease::shared().request();

    // A full-size reload still running would only decode pictures no longer held.
    fullSizeReload.cancel();

    triggerChange();
    triggerChange ("pictures");

    if (requestedMode == Modes::local)
    {
        // Entering local mode starts the receiver on its own thread, without
        // waiting for the sync pool; staying in it keeps a running receiver running.
        bool running = false;
        if (modeLeft == Modes::local)
        {
            const juce::ScopedLock serverLock (localServerLock);
            running = localPort != 0;
        }
        if (! running)
            queueEnableLocal();
    }
    else
    {
        // The tick is the one of the mode left: entering account mode queues no
        // projects sync yet; the next tick or the page asks for one.
        disableLocal();
        queueSyncs (modeLeft);
    }

    setSetting ("mode", juce::String (requestedMode));
    saveSettingsNow();

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    triggerChange();
}

// What runs for the mode being left is of no use any more: downloads of the
// selected track's pictures when entering local mode (the selection goes),
// pictures announced on the websocket when entering account mode. Queued jobs
// are dropped, running ones are asked to stop; whatever they would still
// store is refused under the state lock.
void VeltrixAudioProcessor::cancelWorkOfModeLeft (int newMode)
{
    if (newMode == Modes::local)
        cancelJobs (downloadPool, [] (juce::ThreadPoolJob& job) { return dynamic_cast<PictureDownloaderJob*> (&job) != nullptr; });
    else
        cancelJobsNamed (downloadPool, VeltrixAudioProcessor::websocketPictureJobName);
}

// Saved by the settings file itself after its save delay. An empty key writes
// nothing (the settings file cannot hold one); the refresh goes out in every case.
void VeltrixAudioProcessor::editAppProperty (const juce::String& key, const juce::String& value)
{
    if (key.isNotEmpty())
        setSetting (key, value);

    triggerChange();
}
