#include "core/VeltrixAudioProcessor.h"

// Change triggers: the only way the core and the network services tell the
// editor that something changed. `trigger` is written on the message thread,
// first "null" then the value, so equal values in a row still notify.

namespace
{
void setTrigger (juce::ValueTree& tree, const juce::var& value)
{
    tree.setProperty ("trigger", "null", nullptr);
    tree.setProperty ("trigger", value, nullptr);
}
} // namespace

void VeltrixAudioProcessor::triggerChange()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
    {
        setTrigger (getStateTree(), (juce::int64) juce::Random::getSystemRandom().nextInt64());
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
        setTrigger (getStateTree(), juce::String::fromUTF8 (name.data(), (int) name.size()));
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
