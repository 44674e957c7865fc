#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace veltrix::test
{
// Records every value the state tree's `trigger` takes, as the editor sees it,
// and checks each one arrives on the message thread. It listens on the very
// tree object it is given (as the editor does), so it follows a restored tree.
struct TriggerRecorder : juce::ValueTree::Listener
{
    explicit TriggerRecorder (juce::ValueTree& t) : tree (t) { tree.addListener (this); }
    ~TriggerRecorder() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        if (id.toString() != "trigger")
            return;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
        all.add (t.getProperty (id));
    }

    // The values other than "null", in order.
    juce::Array<juce::var> values() const
    {
        juce::Array<juce::var> result;
        for (const auto& v : all)
            if (v.toString() != "null")
                result.add (v);
        return result;
    }

    // The values other than "null" as one text for a failure message or a
    // comparison: the names, and "<general>" for each general change.
    juce::String describe() const
    {
        juce::StringArray names;
        for (const auto& v : values())
            names.add (v.isString() ? v.toString() : juce::String ("<general>"));
        return names.joinIntoString (",");
    }

    // How many general changes (the values that are not names) arrived.
    int generalCount() const
    {
        int n = 0;
        for (const auto& v : values())
            if (! v.isString())
                ++n;
        return n;
    }

    int count (const juce::String& name) const
    {
        int n = 0;
        for (const auto& v : all)
            if (v.isString() && v.toString() == name)
                ++n;
        return n;
    }

    void valueTreeRedirected (juce::ValueTree&) override { ++redirections; }

    juce::ValueTree& tree;
    juce::Array<juce::var> all;
    int redirections = 0;
    bool offMessageThread = false;
};
} // namespace veltrix::test
