#include "core/VeltrixAudioProcessor.h"
#include "editor/VeltrixAudioProcessorEditor.h"

// Where the plug-in's two halves meet: the wrappers create the processor here,
// and the processor its editor.

// Built on the message thread; from another thread the construction is posted
// there and waited for, and a post the queue refuses gives no editor.
juce::AudioProcessorEditor* VeltrixAudioProcessor::createEditor()
{
    auto build = [] (void* processor) -> void*
    {
        return new VeltrixAudioProcessorEditor (*static_cast<VeltrixAudioProcessor*> (processor));
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return nullptr;
    // A host thread that holds the message manager lock (JUCE's Linux VST3 wrapper
    // does while it creates views) already has the message thread's rights; posting
    // and waiting there would wait for itself.
    if (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return static_cast<juce::AudioProcessorEditor*> (build (this));

    return static_cast<juce::AudioProcessorEditor*> (mm->callFunctionOnMessageThread (build, this));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeltrixAudioProcessor();
}
