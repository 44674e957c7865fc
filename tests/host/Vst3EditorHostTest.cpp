#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DisplayTest.h"
#include "support/TestHome.h"

#include <dirent.h>
#include <set>
#include <unistd.h>

// The built VST3 module in JUCE's own hosting layer, with its editor on the X
// display: opened the way a Linux host opens it (the host's message thread,
// JUCE's wrapper holding the message manager lock), closed, and opened again.

using namespace veltrix::test;

namespace
{
juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat f;
    return f;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format().findAllTypesForFile (found, VELTRIX_VST3_BUNDLE);
    if (found.size() != 1)
        return {};

    juce::String error;
    return format().createInstanceFromDescription (*found[0], 48000.0, 256, error);
}

// The editor in a top-level window, as a host shows it.
struct HostWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* e) : editor (e)
    {
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    ~HostWindow() { editor.reset(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Whether the screen area of the editor shows the page: more than one colour,
// and the page's light body in the middle where an empty view is dark.
bool screenShowsPage (juce::Rectangle<int> area, const juce::File& shot)
{
    const auto command = "import -window root -crop " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                         + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()) + " '"
                         + shot.getFullPathName() + "' 2>/dev/null";
    shot.deleteFile();
    if (std::system (command.toRawUTF8()) != 0)
        return false;

    const auto image = juce::ImageFileFormat::loadFrom (shot);
    if (! image.isValid())
        return false;

    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    const auto middle = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    return colours.size() >= 2 && middle.getPerceivedBrightness() > 0.8f;
}

bool waitForPage (juce::AudioProcessorEditor& editor, const juce::File& shot)
{
    for (int attempt = 0; attempt < 120; ++attempt)
    {
        runMessageLoopUntil ([] { return false; }, 500);
        if (screenShowsPage (editor.getScreenBounds(), shot))
            return true;
    }
    return false;
}

// The socket inodes this process listens on at TCP ports from 9000 to 9998.
std::set<std::string> receiverSocketInodes()
{
    std::set<std::string> ownSockets;
    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (auto* entry = ::readdir (dir))
        {
            char target[256] {};
            const auto path = std::string ("/proc/self/fd/") + entry->d_name;
            const auto n = ::readlink (path.c_str(), target, sizeof (target) - 1);
            if (n > 0 && std::string (target, (size_t) n).rfind ("socket:[", 0) == 0)
                ownSockets.insert (std::string (target + 8, (size_t) n - 9));
        }
        ::closedir (dir);
    }

    std::set<std::string> result;
    for (const auto* table : { "/proc/self/net/tcp", "/proc/self/net/tcp6" })
    {
        juce::StringArray lines;
        lines.addLines (juce::File (table).loadFileAsString());
        for (int i = 1; i < lines.size(); ++i)
        {
            const auto fields = juce::StringArray::fromTokens (lines[i], " ", "");
            auto tokens = fields;
            tokens.removeEmptyStrings();
            if (tokens.size() < 10 || tokens[3] != "0A")   // 0A: listening
                continue;
            const auto port = tokens[1].fromLastOccurrenceOf (":", false, false).getHexValue32();
            if (port >= 9000 && port <= 9998 && ownSockets.count (tokens[9].toStdString()) > 0)
                result.insert (tokens[9].toStdString());
        }
    }
    return result;
}

struct Holder
{
    int pid;
    juce::String name;
};

// Every other process that holds one of these sockets.
std::vector<Holder> otherHoldersOf (const std::set<std::string>& inodes)
{
    std::vector<Holder> holders;
    auto* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return holders;

    while (auto* entry = ::readdir (proc))
    {
        const int pid = std::atoi (entry->d_name);
        if (pid <= 0 || pid == ::getpid())
            continue;

        const auto fdDir = "/proc/" + std::to_string (pid) + "/fd";
        auto* fds = ::opendir (fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (auto* fd = ::readdir (fds))
        {
            char target[256] {};
            const auto path = fdDir + "/" + fd->d_name;
            const auto n = ::readlink (path.c_str(), target, sizeof (target) - 1);
            const std::string link (target, (size_t) std::max<ssize_t> (0, n));
            if (link.rfind ("socket:[", 0) == 0 && inodes.count (link.substr (8, link.size() - 9)) > 0)
            {
                holders.push_back ({ pid, juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim() });
                break;
            }
        }
        ::closedir (fds);
    }
    ::closedir (proc);
    return holders;
}

class Vst3EditorHost : public DisplayTest
{
};

TEST_F (Vst3EditorHost, OpensShowsThePageClosesAndOpensAgain)
{
    settingsFile().getParentDirectory().deleteRecursively();
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (plugin->hasEditor());

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("opening " + std::to_string (round));
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        HostWindow window (editor);

        const auto shot = temporaryHome().getChildFile ("vst3-editor-" + juce::String (round) + ".png");
        EXPECT_TRUE (waitForPage (*editor, shot)) << "the editor stayed blank; last screenshot: " << shot.getFullPathName();
    }

    plugin->releaseResources();
}

TEST_F (Vst3EditorHost, NoWebProcessHoldsTheReceiversSocket)
{
    settingsFile().getParentDirectory().deleteRecursively();
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    std::set<std::string> inodes;
    ASSERT_TRUE (runMessageLoopUntil ([&] { inodes = receiverSocketInodes(); return ! inodes.empty(); }, 30000))
        << "the LAN receiver did not start listening";

    auto* editor = plugin->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    HostWindow window (editor);
    ASSERT_TRUE (waitForPage (*editor, temporaryHome().getChildFile ("vst3-editor-socket.png")));

    // The page is up, so the web view's processes all run by now.
    const auto ownExecutable = juce::File ("/proc/self/exe").getLinkedTarget();
    for (const auto& holder : otherHoldersOf (inodes))
    {
        // JUCE's own Linux web view forks this very process; that copy still
        // holds everything, but nothing it starts may.
        if (juce::File ("/proc/" + juce::String (holder.pid) + "/exe").getLinkedTarget() == ownExecutable)
            continue;
        ADD_FAILURE() << "process " << holder.pid << " (" << holder.name << ") holds the receiver's socket";
    }
}
} // namespace
