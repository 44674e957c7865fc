#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "platform/threading/ThreadLocalRandom.h"

// Change triggers: the only way the core and the network services tell the
// editor that something changed. `trigger` is written on the message thread,
// first "null" then the value, so equal values in a row still notify.

namespace
{
// Other threads change the same tree under the state lock: the host's prepare
// and restore (which redirects the tree to a new one), the picture store. A
// tree has no lock of its own, so the value is written and the listeners are
// called with the state lock held. A listener that has slow work to do (the
// editor writing documents for the page) releases the lock around that work;
// `triggerListenersHoldStateLock` tells it the lock is held exactly for it.
void writeTrigger (VeltrixAudioProcessor& processor, const juce::var& value)
{
    auto& tree = processor.getStateTree();

    const juce::ScopedLock sl (processor.stateLock());
    const juce::ScopedValueSetter<int> notifying (processor.triggerNotificationDepth,
                                                  processor.triggerNotificationDepth + 1);

    // The tree adds the property and notifies at once.
    auto* existing = tree.getPropertyPointer (StateKeys::trigger);
    if (existing == nullptr)
    {
        tree.setProperty (StateKeys::trigger, value, nullptr);
        return;
    }

    if (existing->equalsWithSameType (value))
        return;

    // The tree's property storage is not const, only the accessor is; this is
    // the assignment setProperty makes, followed by the same notification.
    *const_cast<juce::var*> (existing) = value;
    tree.sendPropertyChangeMessage (StateKeys::trigger);
}

void setTrigger (VeltrixAudioProcessor& processor, const juce::var& value)
{
    writeTrigger (processor, "null");
    writeTrigger (processor, value);
}
} // namespace

void VeltrixAudioProcessor::triggerChange()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
    {
        setTrigger (*this, (juce::int64) veltrix::threadLocalRandom().nextInt64());
        return;
    }

    juce::MessageManager::callAsync ([weak = getWeakReference()]
    {
        if (auto* self = weak.get())
            self->triggerChange();
    });
}

void VeltrixAudioProcessor::triggerChange (const std::string& name)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
    {
        setTrigger (*this, juce::String::fromUTF8 (name.data(), (int) name.size()));
        return;
    }

    juce::MessageManager::callAsync ([weak = getWeakReference(), name]
    {
        if (auto* self = weak.get())
            self->triggerChange (name);
    });
}

void VeltrixAudioProcessor::pushToast (nlohmann::json toast)
{
    const juce::ScopedLock sl (toastLock);
    pendingToasts.push_back (std::move (toast));
}

std::vector<nlohmann::json> VeltrixAudioProcessor::takeToasts()
{
    const juce::ScopedLock sl (toastLock);
    return std::exchange (pendingToasts, {});
}
