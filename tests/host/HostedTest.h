#pragma once

#include "editor/DisplayTest.h"
#include "host/ProcessTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace veltrix::test
{
// Base of the tests that host the plug-in's editor on the X display: processes
// orphaned below the test process (a killed host's, or what a session bus
// started) become its children, so none slips out of sight.
class HostedTest : public DisplayTest
{
public:
    static void SetUpTestSuite();
};

// Opens the instance's editor as a host does: asked for on this thread, put at
// the top left of the desktop in a window of its own and shown. Null when the
// plug-in gives no editor.
std::unique_ptr<juce::AudioProcessorEditor> openEditorOnDesktop (juce::AudioPluginInstance& instance);

// Waits (running the message loop and reaping) until no process below this
// one lives, for up to the time-out.
bool noDescendantLivesWithin (int timeoutMs = 30000);

// The same wait; what still lives after it is killed and reaped, and answered.
std::vector<ProcessEntry> endDescendants (int timeoutMs = 30000);
} // namespace veltrix::test
