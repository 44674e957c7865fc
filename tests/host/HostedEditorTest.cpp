// The editor as hosts show it, on the X display: the built Veltrix.vst3 opened
// the way a Linux host opens it (JUCE's VST3 hosting layer, the host's thread),
// and the built Standalone. The page shows in the embedded web view, the web
// view program and its WebKit processes end with the editor or with a killed
// host, and none of them holds the plug-in's sockets.

#include "host/ChildProgram.h"
#include "host/HostedTest.h"
#include "host/ProcessTree.h"
#include "host/SyntheticInput.h"
#include "host/Vst3Plugin.h"
#include "support/PageOnScreen.h"
#include "support/TestHome.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>

using namespace veltrix::test;

namespace
{
struct HostedEditor : HostedTest {};

// Process names are cut to 15 characters by the kernel.
bool hasProcessNamed (const std::vector<ProcessEntry>& processes, const std::string& namePrefix)
{
    for (const auto& p : processes)
        if (p.name.rfind (namePrefix, 0) == 0)
            return true;
    return false;
}

bool hasTheWebViewProcesses (const std::vector<ProcessEntry>& processes)
{
    return hasProcessNamed (processes, "VeltrixWebView") && hasProcessNamed (processes, "WebKitWebProc")
        && hasProcessNamed (processes, "WebKitNetwork");
}

// Where the web view program's window is on the screen: its largest window
// (the plug), as the X server lists it; empty when there is none.
juce::Rectangle<int> webViewOnScreen()
{
    juce::Rectangle<int> largest;
    auto* listing = popen ("xwininfo -root -tree 2>/dev/null", "r");
    if (listing == nullptr)
        return largest;

    // ... "VeltrixWebViewHost": ("VeltrixWebViewHost" "VeltrixWebViewHost")  850x650+0+0  +538+246
    const std::regex window (R"x("VeltrixWebViewHost":.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))x");
    char line[1024];

    while (std::fgets (line, sizeof (line), listing) != nullptr)
    {
        std::cmatch found;
        if (std::regex_search (line, found, window))
        {
            const juce::Rectangle<int> area (std::stoi (found[3]), std::stoi (found[4]), std::stoi (found[1]), std::stoi (found[2]));
            if (area.getWidth() * area.getHeight() > largest.getWidth() * largest.getHeight())
                largest = area;
        }
    }

    pclose (listing);
    return largest;
}

// Waits until the host's editor has its web view program and that program's
// WebKit processes (the page is loading or loaded).
bool waitForWebView (pid_t host, std::vector<ProcessEntry>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    for (;;)
    {
        seen = livingDescendantsOf (host);
        if (hasTheWebViewProcesses (seen))
            return true;

        if (std::chrono::steady_clock::now() > deadline)
            return false;

        usleep (50000);
    }
}
} // namespace

TEST_F (HostedEditor, OpensTwiceInOneProcessShowingThePageAndEndsItsProcessesOnClose)
{
    juce::String error;
    auto instance = loadVeltrixVst3 (error);
    ASSERT_NE (instance, nullptr) << error;

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("editor " + std::to_string (round));

        // JUCE's VST3 host asks the plug-in for its view from this thread, as
        // Linux hosts do; the plug-in's wrapper holds its message manager's lock meanwhile.
        auto editor = openEditorOnDesktop (*instance);
        ASSERT_NE (editor, nullptr);

        const auto shot = temporaryHome().getChildFile ("vst3-editor-" + juce::String (round) + ".png");
        EXPECT_TRUE (waitUntilScreenAreaShowsAPage ([&] { return editor->getScreenBounds(); }, shot, 90000))
            << "the editor showed no page; last screenshot: " << shot.getFullPathName();

        const auto running = livingDescendantsOf (getpid());
        EXPECT_TRUE (hasTheWebViewProcesses (running)) << describe (running);

        editor.reset();

        // The web view program ends with the editor and takes its WebKit processes along.
        EXPECT_TRUE (noDescendantLivesWithin())
            << "left after closing: " << describe (livingDescendantsOf (getpid()));
    }
}

namespace
{
// The plug-in's own state inside what the host layer saves.
std::string pluginStateText (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto state = unwrapFromHost (saved);
    if (! state.has_value())
        return {};
    return std::string (static_cast<const char*> (state->getData()), state->getSize());
}
} // namespace

// A person clicks into the page's track title field and types: the keys reach
// the embedded page, and the page's native call changes the plug-in's state.
TEST_F (HostedEditor, TypingInThePageReachesThePlugIn)
{
    SyntheticInput input;
    ASSERT_TRUE (input.isAvailable()) << "no XTest on the display";

    juce::String error;
    auto instance = loadVeltrixVst3 (error);
    ASSERT_NE (instance, nullptr) << error;
    const auto state = localModeHostState();   // local mode, track title "Keys"
    instance->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_NE (pluginStateText (*instance).find ("localTrackTitle=\"Keys\""), std::string::npos);

    auto editor = openEditorOnDesktop (*instance);
    ASSERT_NE (editor, nullptr);
    editor->toFront (true);

    const auto shot = temporaryHome().getChildFile ("vst3-typing.png");
    ASSERT_TRUE (waitUntilScreenAreaShowsAPage ([&] { return editor->getScreenBounds(); }, shot, 90000))
        << "the editor showed no page; last screenshot: " << shot.getFullPathName();

    // The title field of the local view's first row (see the page's layout).
    const auto field = editor->getScreenBounds().getTopLeft() + juce::Point<int> (300, 76);
    input.click (field.x, field.y);
    input.pressWithControl ('a');
    input.type ("rhodes");

    // The page sends the title once the field has been left alone for a second.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return pluginStateText (*instance).find ("localTrackTitle=\"rhodes\"") != std::string::npos; }, 30000))
        << "the plug-in's state: " << pluginStateText (*instance).substr (0, 300);

    editor.reset();
    EXPECT_TRUE (noDescendantLivesWithin());
}

TEST_F (HostedEditor, OnlyTheHostHoldsTheLanReceiversPortWhileTheEditorIsOpen)
{
    ChildProgram host (VELTRIX_VST3_EDITOR_HOST);
    ASSERT_GT (host.id(), 0);
    ASSERT_EQ (host.nextLine(), "OPEN");

    std::vector<ProcessEntry> processes;
    ASSERT_TRUE (waitForWebView (host.id(), processes)) << describe (processes);

    std::vector<int> ports;
    ASSERT_TRUE (runMessageLoopUntil ([&] { ports = listeningPortsHeldBy (host.id(), 9000, 9998); return ! ports.empty(); }, 30000))
        << "the host's LAN receiver did not start";
    ASSERT_EQ (ports.size(), 1u);

    const auto inode = listeningSocketInode (ports[0]);
    ASSERT_NE (inode, 0u);
    EXPECT_EQ (holdersOfSocket (inode), std::vector<pid_t> { host.id() })
        << "port " << ports[0] << "; the host's processes: " << describe (livingDescendantsOf (host.id()));
}

TEST_F (HostedEditor, AHostKilledWithItsEditorOpenLeavesNoProcessBehind)
{
    ChildProgram host (VELTRIX_VST3_EDITOR_HOST);
    ASSERT_GT (host.id(), 0);
    ASSERT_EQ (host.nextLine(), "OPEN");

    std::vector<ProcessEntry> started;
    ASSERT_TRUE (waitForWebView (host.id(), started)) << describe (started);

    host.killNow();

    // The host's orphans come to this process (a subreaper): wait until none
    // lives. How long they take is measured by veltrix_bench_web_view_idle.
    const bool allEnded = noDescendantLivesWithin();
    ASSERT_TRUE (allEnded) << "still running: " << describe (livingDescendantsOf (getpid()))
                           << "; the host had started: " << describe (started);
}

TEST_F (HostedEditor, TheStandaloneShowsThePageAndLeavesNoProcessWhenKilled)
{
    ChildProgram standalone (VELTRIX_STANDALONE);
    ASSERT_GT (standalone.id(), 0);

    std::vector<ProcessEntry> started;
    ASSERT_TRUE (waitForWebView (standalone.id(), started)) << describe (started);

    const auto shot = temporaryHome().getChildFile ("standalone.png");
    EXPECT_TRUE (waitUntilScreenAreaShowsAPage (webViewOnScreen, shot, 90000))
        << "the Standalone showed no page; last screenshot: " << shot.getFullPathName();

    standalone.killNow();
    EXPECT_TRUE (noDescendantLivesWithin())
        << "still running: " << describe (livingDescendantsOf (getpid()));
}
