/*
 * Lets tests host an editor on the desktop and wait, running the message loop and reaping, until
 * no process below this one lives. The suite makes the test process a subreaper, so orphans land
 * below it and stay in view.
 */
#include "host/HostedTest.h"

#include "support/TestHome.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace veltrix::test
{
void HostedTest::SetUpTestSuite()
{
    prctl (PR_SET_CHILD_SUBREAPER, 1);
}

std::unique_ptr<juce::AudioProcessorEditor> openEditorOnDesktop (juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    return editor;
}

bool noDescendantLivesWithin (int timeoutMs)
{
    return runMessageLoopUntil ([] { reapZombieChildren(); return livingDescendantsOf (getpid()).empty(); }, timeoutMs);
}

std::vector<ProcessEntry> endDescendants (int timeoutMs)
{
    if (noDescendantLivesWithin (timeoutMs))
        return {};

    const auto left = livingDescendantsOf (getpid());
    for (const auto& process : left)
        kill (process.id, SIGKILL);
    // Reaps what was killed; the list returned is what lived before the kill.
    noDescendantLivesWithin (10000);
    return left;
}
} // namespace veltrix::test
