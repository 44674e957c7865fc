#include "core/VeltrixAudioProcessor.h"

// What turns a constructed processor into a running instance (the first
// prepare), the sync timer and the track title.

namespace
{
int drawInstanceId()
{
    thread_local juce::Random random;   // seeded randomly per thread
    return 10000 + random.nextInt (40000);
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
        getStateTree().setProperty ("uniqueId", candidate, nullptr);
        mode = (int) getStateTree().getProperty ("mode", 0);
    }

    if (mode == 2)
        queueEnableLocal();

    triggerChange();
    triggerChange ("toasts");
    triggerChange ("pictures");
}

void VeltrixAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock sl (stateLock());
    hostTrackProperties = properties;

    auto tree = getStateTree();
    if (tree.getProperty ("localTrackTitle").toString().isEmpty())
        tree.setProperty ("localTrackTitle", properties.name.isNotEmpty() ? properties.name : juce::String ("Track"), nullptr);
}

bool VeltrixAudioProcessor::isHostPlaying()
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return false;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return false;

    return position->getIsPlaying() || position->getIsRecording();
}

void VeltrixAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    int mode = 1;
    {
        const juce::ScopedLock sl (stateLock());
        getStateTree().setProperty ("localTrackTitle", title, nullptr);
        mode = (int) getStateTree().getProperty ("mode", 1);
    }

    if (mode == 2)
    {
        const juce::ScopedLock serverLock (localServerLock);
        if (localPort != 0)
            enableBonjour (localPort);
        else
            queueEnableLocal();
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}
