/*
 * Tests for the plugin editor window on a live display: its size limits and how it stores its size
 * in the processor's state tree, deferred resizing, which addresses the embedded browser may open,
 * what the browser's local server serves, creation from a non-message thread, that the page really
 * paints, and that closed editors leave no web view processes behind. The fixture builds a fresh
 * processor for each test after clearing the settings directory. Its helpers open editors, read
 * the stored size, and fetch pages over raw HTTP while the message loop keeps running.
 */
#include "editor/DisplayTest.h"

#include "core/VeltrixAudioProcessor.h"
#include "editor/VeltrixAudioProcessorEditor.h"
#include "network/RawHttpClient.h"
#include "platform/webview/BridgedWebBrowser.h"
#include "support/TestHome.h"

#include <atomic>
#include <set>
#include <thread>

using namespace veltrix::test;

namespace
{
struct EditorWindow : DisplayTest
{
    void SetUp() override
    {
        DisplayTest::SetUp();
        // When the base set-up skips or fails the test, nothing else is set up.
        if (IsSkipped() || HasFailure())
            return;
        // Removing the settings directory makes each test start without settings left by an
        // earlier one.
        settingsFile().getParentDirectory().deleteRecursively();
        processor = std::make_unique<VeltrixAudioProcessor>();
    }

    std::unique_ptr<VeltrixAudioProcessorEditor> openEditor()
    {
        // createEditor returns the base type, so the cast gives null for any other editor class,
        // and each test rejects that with ASSERT_NE.
        return std::unique_ptr<VeltrixAudioProcessorEditor> (
            dynamic_cast<VeltrixAudioProcessorEditor*> (processor->createEditor()));
    }

    std::pair<int, int> storedSize()
    {
        const auto& tree = processor->getStateTree();
        // The editor writes its size back into these two properties, so this pair shows what would
        // be saved with the state.
        return { (int) tree.getProperty ("width"), (int) tree.getProperty ("height") };
    }

    // A document under the editor's root, as the browser receives it. The
    // bridge answers on the message thread, so this one keeps running.
    static std::string fetch (const juce::String& root, const juce::String& relative = {})
    {
        std::string page;
        std::atomic<bool> done { false };
        // The lambda captures page and done by reference, which stays valid because the thread is
        // joined before the function returns.
        std::thread fetch ([&]
        {
            const juce::URL url (root);
            RawHttpClient client ((std::uint16_t) url.getPort());
            const auto path = "/" + url.getSubPath() + relative;
            client.send ("GET " + path.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (url.getPort()) + "\r\n\r\n");
            page = client.receiveResponse();
            done = true;
        });
        // Pumping messages here lets the bridge reply. The join below still waits for the request
        // even if the 15 000 ms wait ran out, and the returned text holds the status line and
        // headers as well as the body.
        runMessageLoopUntil ([&] { return done.load(); }, 15000);
        fetch.join();
        return page;
    }

    std::unique_ptr<VeltrixAudioProcessor> processor;
};
} // namespace

TEST_F (EditorWindow, SizeComesFromTheStateTreeWithinLimits)
{
    // A void width or height means that property is left unset for the case.
    struct Case { juce::var width, height; int expectedWidth, expectedHeight; };
    // Unset gives the default 850x650, 300x200 is raised to the 600x500 minimum, 1200x900 is kept,
    // and non-numeric strings also end at the minimum.
    const Case cases[] = {
        { juce::var(), juce::var(), 850, 650 },
        { 300, 200, 600, 500 },
        { 1200, 900, 1200, 900 },
        { "wide", "tall", 600, 500 },
    };

    for (const auto& c : cases)
    {
        auto& tree = processor->getStateTree();
        // Both properties are cleared first so a case never sees values left by the previous one.
        tree.removeProperty ("width", nullptr);
        tree.removeProperty ("height", nullptr);
        if (! c.width.isVoid()) tree.setProperty ("width", c.width, nullptr);
        if (! c.height.isVoid()) tree.setProperty ("height", c.height, nullptr);

        auto editor = openEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (editor->getHeight(), c.expectedHeight);
        EXPECT_EQ (storedSize(), std::make_pair (c.expectedWidth, c.expectedHeight));
        // The browser must fill the whole editor at every size.
        EXPECT_EQ (editor->getBrowser().getBounds(), editor->getLocalBounds());
    }
}

TEST_F (EditorWindow, PostedResizeAppliesLaterAndNotAfterClosing)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    // The resize is queued, so the width stays at the default 850 until the message loop runs it.
    editor->postResize (700, 500);
    EXPECT_EQ (editor->getWidth(), 850);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->getWidth() == 700; }));
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_EQ (storedSize(), std::make_pair (700, 500));

    // The resize is queued and the editor is destroyed before the loop runs. After 100 ms of
    // messages the stored size must still be 700x500, so a pending resize must not reach a closed
    // editor.
    editor->postResize (900, 700);
    editor.reset();
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (storedSize(), std::make_pair (700, 500));
}

TEST_F (EditorWindow, OnlyTheRootAndTheDevelopmentServerMayLoad)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    auto& browser = editor->getBrowser();
    const auto root = browser.getResourceProviderRoot();
    ASSERT_TRUE (root.startsWith ("http://127.0.0.1:"));

    struct Case { juce::String address; bool allowed; };
    const Case cases[] = {
        { root, true },
        { "http://127.0.0.1:5173/", true },
        { "about:blank", false },
        { root + "index.html", false },
        { "https://api.veltrix.example/", false },
        { "http://127.0.0.1:5174/", false },
        { "HTTP://127.0.0.1:5173/", false },
        { root.toUpperCase(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (browser.pageAboutToLoad (c.address), c.allowed) << c.address;
}

TEST_F (EditorWindow, EachEditorStartsFromTheStateAtItsConstruction)
{
    auto first = openEditor();
    ASSERT_NE (first, nullptr);
    const auto root = first->getBrowser().getResourceProviderRoot();
    const auto page = fetch (root);
    // rfind from position 0 returns 0 only when the response starts with a 200 status line.
    ASSERT_EQ (page.rfind ("HTTP/1.1 200", 0), 0u) << page.substr (0, 300);
    EXPECT_NE (page.find ("<div id=\"app\">"), std::string::npos);
    // The user script blocks the browser's context menu on the page.
    EXPECT_NE (fetch (root, "__juce__/user-script/0.js").find ("document.addEventListener('contextmenu', event => event.preventDefault());"), std::string::npos);

    // The bootstrap script carries the initial state, and each listed key must appear in it.
    const auto before = fetch (root, "__juce__/bootstrap.js");
    for (const auto* key : { "appProperties", "status", "parameters", "projects", "cachedPictures", "localPictures" })
        EXPECT_NE (before.find (key), std::string::npos) << key;
    EXPECT_EQ (before.find ("Rhodes"), std::string::npos);
    first.reset();

    // This is set after the first editor closed. Finding it only in the second editor's bootstrap
    // shows that each editor takes the state when it is built.
    processor->getStateTree().setProperty ("localTrackTitle", "Rhodes", nullptr);
    auto second = openEditor();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (fetch (second->getBrowser().getResourceProviderRoot(), "__juce__/bootstrap.js").find ("Rhodes"), std::string::npos);
}

TEST_F (EditorWindow, CreatedFromAnotherThreadOnTheMessageThread)
{
    juce::AudioProcessorEditor* built = nullptr;
    std::atomic<bool> done { false };
    // createEditor is called off the message thread, and the editor is built on the message
    // thread, so this thread only finishes while the loop below keeps pumping.
    std::thread host ([&] { built = processor->createEditor(); done = true; });

    ASSERT_TRUE (runMessageLoopUntil ([&] { return done.load(); }));
    host.join();
    ASSERT_NE (built, nullptr);
    // Ownership of the editor passes here so it is deleted at the end of the test.
    std::unique_ptr<juce::AudioProcessorEditor> owned (built);
    EXPECT_TRUE (processor->hasEditor());

    // Another editor can be opened while the first is alive, and it must be a separate object.
    auto other = openEditor();
    EXPECT_NE (other.get(), owned.get());
}

TEST_F (EditorWindow, TheEmbeddedViewShowsThePage)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto shot = temporaryHome().getChildFile ("editor.png");
    // The capture command writes the top-left 850x650 of the screen, where the editor sits at its
    // default size, and its errors are discarded.
    const auto command = "import -window root -crop 850x650+0+0 '" + shot.getFullPathName() + "' 2>/dev/null";

    // The page has loaded once the view shows the page's own layout: more than
    // one colour, and its light body where the editor's own background is dark.
    bool showsPage = false;
    // Up to 90 tries of 500 ms each give the page about 45 seconds to show.
    for (int attempt = 0; attempt < 90 && ! showsPage; ++attempt)
    {
        runMessageLoopUntil ([] { return false; }, 500);
        shot.deleteFile();
        if (std::system (command.toRawUTF8()) != 0)
            continue;
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        if (! image.isValid())
            continue;

        std::set<juce::uint32> colours;
        // Sampling every seventh pixel in both directions is enough to tell a single flat colour
        // from a laid-out page.
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                colours.insert (image.getPixelAt (x, y).getARGB());
        const auto editorBackground = editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        const auto middle = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        showsPage = colours.size() >= 2 && middle != editorBackground && middle.getPerceivedBrightness() > 0.8f;
    }
    EXPECT_TRUE (showsPage) << "the editor window stayed blank; last screenshot: " << shot.getFullPathName();
}

namespace
{
// This process's web view programs, running or ended but not yet waited for.
// Other children do not count: the framework asks gsettings for the display's
// scale and, when the answer is slow, leaves that process unwaited for.
int childProcessCount()
{
    // The kernel keeps 15 characters of a program's name.
    const auto webViewName = BridgedWebBrowser::webViewHostProgram().getFileName().substring (0, 15);
    int count = 0;

    // Each thread of the process has its own children file listing child ids separated by spaces,
    // so every thread is read. A child counts when its comm name matches the truncated web view
    // program name.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& pid : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
            if (juce::File ("/proc/" + pid + "/comm").loadFileAsString().trim() == webViewName)
                ++count;

    return count;
}
} // namespace

// An editor closed while its web view is still reporting on the page's load
// must neither block the message thread nor leave its child process behind.
TEST_F (EditorWindow, ClosingEditorsWhileTheirPagesLoadNeverBlocks)
{
    // Web view processes already present from earlier tests form the baseline.
    const int childrenBefore = childProcessCount();

    // Over four rounds the waits are 0, 60, 120 and 180 ms before the second editor opens, and 0,
    // 30, 60 and 90 ms before it closes.
    for (int i = 0; i < 4; ++i)
    {
        auto first = openEditor();
        ASSERT_NE (first, nullptr);
        runMessageLoopUntil ([] { return false; }, 60 * i);   // a different moment of the load each time
        auto second = openEditor();
        ASSERT_NE (second, nullptr);
        first.reset();
        runMessageLoopUntil ([] { return false; }, 30 * i);
        second.reset();
    }

    // Children may take a while to end and be waited for, so the count is polled for up to 60
    // seconds until it is back at the baseline.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return childProcessCount() <= childrenBefore; }, 60000))
        << childProcessCount() - childrenBefore << " web view processes were left";
}
