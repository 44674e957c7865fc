// The framework's desktop set-up on an X server without an XSETTINGS manager
// (a bare window manager, as the test display): the theme is asked of
// gsettings, a program started and waited for, only when it is first wanted,
// not as part of the first window of the process. Each test runs in a process
// of its own (the desktop is set up once per process).

#include "editor/DisplayTest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <spawn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace
{
std::mutex startedLock;
std::vector<std::string> started; // each program's arguments, joined by spaces

std::vector<std::string> programsStarted()
{
    const std::lock_guard<std::mutex> guard (startedLock);
    return started;
}

long themeQueries()
{
    const auto all = programsStarted();
    return std::count_if (all.begin(), all.end(), [] (const std::string& command)
    {
        return command.find ("gsettings") != std::string::npos && command.find ("gtk-theme") != std::string::npos;
    });
}

bool hasXSettingsManager()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto selection = XInternAtom (display, ("_XSETTINGS_S" + std::to_string (DefaultScreen (display))).c_str(), False);
    const bool owned = XGetSelectionOwner (display, selection) != None;
    XCloseDisplay (display);
    return owned;
}

class DesktopThemeQueryTest : public veltrix::test::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        // A desktop's display (a settings daemon) rather than the test display.
        if (hasXSettingsManager())
        {
            if (std::getenv ("VELTRIX_REQUIRE_DISPLAY") != nullptr)
                FAIL() << "VELTRIX_REQUIRE_DISPLAY is set, but the display " << std::getenv ("DISPLAY")
                       << " has an XSETTINGS manager: it is not the test display (scripts/test-display.sh)";
            GTEST_SKIP() << "the display has an XSETTINGS manager: the theme comes from it, no program is asked";
        }
    }
};
} // namespace

// The framework starts its programs with posix_spawnp: every start made in
// this test program is noted, then made.
extern "C" int posix_spawnp (pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                             const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    using Spawn = int (*) (pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const[], char* const[]);
    static const auto next = reinterpret_cast<Spawn> (dlsym (RTLD_NEXT, "posix_spawnp"));

    std::string command;

    for (auto* const* argument = argv; argument != nullptr && *argument != nullptr; ++argument)
        command += (command.empty() ? "" : " ") + std::string (*argument);

    {
        const std::lock_guard<std::mutex> guard (startedLock);
        started.push_back (command);
    }

    return next (pid, file, actions, attributes, argv, envp);
}

TEST_F (DesktopThemeQueryTest, TheThemeIsAskedForOnlyWhenWanted)
{
    auto& desktop = juce::Desktop::getInstance();
    ASSERT_GT (desktop.getDisplays().displays.size(), 0);
    EXPECT_EQ (themeQueries(), 0) << "asked as the desktop was set up";

    juce::Component window;
    window.setSize (200, 100);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    EXPECT_EQ (themeQueries(), 0) << "asked as a window was shown";
    window.removeFromDesktop();

    const auto dark = desktop.isDarkModeActive();
    EXPECT_EQ (themeQueries(), 1) << "not asked when wanted";
    EXPECT_EQ (desktop.isDarkModeActive(), dark);
    EXPECT_EQ (themeQueries(), 1) << "asked again";
}
