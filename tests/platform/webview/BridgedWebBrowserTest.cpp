// The bridged browser in the real embedded engine (WebKitGTK in the web view
// program, embedded in the component): the page is served from the
// bridge's root, the bootstrap reaches it, its posts pass the Origin check,
// native calls complete and events arrive. Needs an X display.

#include "platform/webview/BridgedWebBrowser.h"

#include "editor/DisplayTest.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using veltrix::test::runMessageLoopUntil;

namespace
{
// Calls "loaded" at once; when its answer comes, calls "completed" with it;
// hands every "hello" event's payload to "heard".
const char* const pageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridged</title>
<script>
  const backend = window.__JUCE__.backend;
  const call = (name, params, resultId) => backend.emitEvent("__juce__invoke", { name, params, resultId });

  backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    if (promiseId === 0) call("completed", [result], 1);
  });
  backend.addEventListener("hello", (payload) => call("heard", [payload], 2));
  call("loaded", [window.__JUCE__.initialisationData.greeting[0], navigator.userAgent], 0);
</script></head><body>bridged</body></html>
)html";

class BridgedWebBrowserTest : public veltrix::test::DisplayTest
{
};

// Shows a component in a window of its own on the desktop while alive.
struct OnTheDesktop
{
    explicit OnTheDesktop (juce::Component& content)
    {
        window.setSize (400, 300);
        content.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (content);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~OnTheDesktop()
    {
        window.removeAllChildren();
        window.removeFromDesktop();
    }

    juce::Component window;
};

BridgedWebBrowser::ResourceProvider servePage (const char* html)
{
    return [html] (const juce::String& path) -> std::optional<WebResource>
    {
        if (path != "/")
            return std::nullopt;

        WebResource page;
        const auto size = std::strlen (html);
        page.data.resize (size);
        std::memcpy (page.data.data(), html, size);
        page.mimeType = "text/html";
        return page;
    };
}
} // namespace

TEST_F (BridgedWebBrowserTest, PageInTheEmbeddedEngineCallsNativesAndHearsEvents)
{
    juce::StringArray calls;
    juce::String userAgent;

    const auto record = [&calls] (const juce::String& name)
    {
        return [&calls, name] (const juce::Array<juce::var>& args, BridgedWebBrowser::NativeFunctionCompletion complete)
        {
            calls.add (name + ":" + args[0].toString());
            complete (name + " answered");
        };
    };

    auto browser = std::make_unique<BridgedWebBrowser> (BridgedWebBrowser::Options{}
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeIntegrationEnabled()
        .withInitialisationData ("greeting", "hi")
        .withNativeFunction ("loaded", [&] (const juce::Array<juce::var>& args, auto complete)
        {
            calls.add ("loaded:" + args[0].toString());
            userAgent = args[1].toString();
            complete ("welcome");
        })
        .withNativeFunction ("completed", record ("completed"))
        .withNativeFunction ("heard", record ("heard"))
        .withResourceProvider (servePage (pageHtml)));

    ASSERT_TRUE (browser->getResourceProviderRoot().startsWith ("http://127.0.0.1:"));

    const OnTheDesktop shown (*browser);

    browser->goToURL (browser->getResourceProviderRoot());

    // The engine's child process starts and loads the page: allow it time.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.contains ("completed:welcome"); }, 60000))
        << calls.joinIntoString (", ");
    EXPECT_EQ (calls[0], "loaded:hi");
    EXPECT_TRUE (userAgent.contains ("WebKit")) << userAgent;

    browser->emitEventIfBrowserIsVisible ("hello", "a text payload");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.contains ("heard:a text payload"); }, 20000))
        << calls.joinIntoString (", ");

    // Nothing is sent while the component is hidden (the page stays loaded).
    browser->setVisible (false);
    browser->emitEventIfBrowserIsVisible ("hello", "while hidden");
    browser->setVisible (true);
    browser->emitEventIfBrowserIsVisible ("hello", "shown again");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.contains ("heard:shown again"); }, 20000))
        << calls.joinIntoString (", ");
    EXPECT_FALSE (calls.contains ("heard:while hidden"));
}

namespace
{
// Reports what its initialisation data held when its script started, what it
// holds once ready, and how many of the bridge's initialisation texts the page
// itself fetched.
const char* const longDataPageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>long data</title>
<script>
  const juce = window.__JUCE__;
  const call = (name, params) => juce.backend.emitEvent("__juce__invoke", { name, params, resultId: 0 });
  const atStart = juce.initialisationData.pictures[0] !== null && juce.initialisationData.plain[0] !== null;
  juce.initialisationDataReady.then(() => {
    const fetched = performance.getEntriesByType("resource").filter((e) => e.name.includes("__juce__/initialisation")).length;
    call("loaded", [juce.initialisationData.pictures[0], juce.initialisationData.plain[0],
                    juce.initialisationData.greeting[0], atStart, fetched]);
  });
</script></head><body>long data</body></html>
)html";

// Notes whether the bridge had been asked for its long initialisation texts
// before this browser was asked to let the page load, waiting a while for it.
struct EarlyReadBrowser : BridgedWebBrowser
{
    using BridgedWebBrowser::BridgedWebBrowser;

    bool pageAboutToLoad (const juce::String&) override
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (getPageBridge()->getInitialisationTextRequestCount() == 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        readBeforeLoading = getPageBridge()->getInitialisationTextRequestCount() > 0;
        return true;
    }

    std::optional<bool> readBeforeLoading;
};
} // namespace

// Texts too long for the bootstrap script reach the page whole, before any of
// the page's scripts runs, through the web view's extension: the page never
// fetches them through the engine's own, much slower, loading. The extension
// reads them while the engine is still starting the page, before the page is
// even asked for. One text is all ASCII, the other not: the engine makes the
// two kinds of string differently.
TEST_F (BridgedWebBrowserTest, LongInitialisationTextsAreThereWhenThePageStarts)
{
    std::string bytes, plainBytes;

    for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i)
        bytes += "{\"picture " + std::to_string (i) + "\":\"data:image/jpeg;base64,/9j/4AAQ\\u00e9\"}\xc3\xa9\xe2\x80\x94";

    for (int i = 0; plainBytes.size() < 1024 * 1024; ++i)
        plainBytes += "{\"picture " + std::to_string (i) + "\":\"data:image/png;base64,iVBORw0KGgo=\"}";

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    const auto plain = juce::String (plainBytes);

    juce::Array<juce::var> received;
    auto browser = std::make_unique<EarlyReadBrowser> (BridgedWebBrowser::Options{}
        .withNativeIntegrationEnabled()
        .withInitialisationData ("pictures", text)
        .withInitialisationData ("plain", plain)
        .withInitialisationData ("greeting", "hi")
        .withNativeFunction ("loaded", [&received] (const juce::Array<juce::var>& args, auto complete)
        {
            received = args;
            complete (true);
        })
        .withResourceProvider (servePage (longDataPageHtml)));

    const OnTheDesktop shown (*browser);

    browser->goToURL (browser->getResourceProviderRoot());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! received.isEmpty(); }, 60000));
    ASSERT_EQ (received.size(), 5);
    EXPECT_TRUE (received[0].toString() == text) << "received " << received[0].toString().getNumBytesAsUTF8() << " bytes";
    EXPECT_TRUE (received[1].toString() == plain) << "received " << received[1].toString().getNumBytesAsUTF8() << " bytes";
    EXPECT_EQ (received[2].toString(), "hi");
    EXPECT_TRUE ((bool) received[3]) << "not there when the page's script started";
    EXPECT_EQ ((int) received[4], 0) << "fetched by the page";
    EXPECT_EQ (browser->readBeforeLoading, std::optional<bool> (true)) << "read only once the page was loading";
}

// A long text the bridge is still making when the page starts never holds up
// the page's process for more than a second: the extension gives up waiting
// for it (the page's document is parsed, and asks for its bootstrap script,
// meanwhile), and the page fetches the text itself once it is made.
TEST_F (BridgedWebBrowserTest, ALongTextStillBeingMadeHoldsUpThePagesProcessASecondAtMost)
{
    std::string bytes;

    for (int i = 0; bytes.size() < 512 * 1024; ++i)
        bytes += "{\"picture " + std::to_string (i) + "\":\"data:image/jpeg;base64,/9j/4AAQ\"}";

    std::promise<juce::var> pictures;
    std::atomic<double> documentServedAt { 0.0 };
    juce::Array<juce::var> received;
    auto browser = std::make_unique<BridgedWebBrowser> (BridgedWebBrowser::Options{}
        .withNativeIntegrationEnabled()
        .withInitialisationData ("pictures", pictures.get_future().share(), "{}")
        .withInitialisationData ("plain", "short")
        .withInitialisationData ("greeting", "hi")
        .withNativeFunction ("loaded", [&received] (const juce::Array<juce::var>& args, auto complete)
        {
            received = args;
            complete (true);
        })
        .withResourceProvider ([&documentServedAt, page = servePage (longDataPageHtml)] (const juce::String& path)
        {
            if (path == "/")
                documentServedAt = juce::Time::getMillisecondCounterHiRes();
            return page (path);
        }));

    const OnTheDesktop shown (*browser);
    auto* bridge = browser->getPageBridge();
    browser->goToURL (browser->getResourceProviderRoot());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge->getBootstrapRequestCount() > 0; }, 60000));
    const auto bootstrapAskedAfter = juce::Time::getMillisecondCounterHiRes() - documentServedAt.load();
    EXPECT_GT (documentServedAt.load(), 0.0);
    EXPECT_LT (bootstrapAskedAfter, 2500.0) << "the page's process was held up";

    pictures.set_value (juce::String (bytes));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! received.isEmpty(); }, 60000));
    ASSERT_EQ (received.size(), 5);
    EXPECT_TRUE (received[0].toString().toStdString() == bytes) << "received " << received[0].toString().getNumBytesAsUTF8() << " bytes";
    EXPECT_EQ (received[2].toString(), "hi");
}

namespace
{
// Goes elsewhere once the plug-in has answered its first call; answers "hello".
const char* const leavingPageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>leaving</title>
<script>
  const backend = window.__JUCE__.backend;
  const call = (name, params, resultId) => backend.emitEvent("__juce__invoke", { name, params, resultId });
  backend.addEventListener("hello", (payload) => call("heard", [payload], 1));
  backend.addEventListener("__juce__complete", ({ promiseId }) => {
    if (promiseId === 0) window.location.href = "http://127.0.0.1:5174/elsewhere";
  });
  call("loaded", ["first"], 0);
</script></head><body>leaving</body></html>
)html";

// Allows only its own root, and notes what the web view asked and reported.
struct RootOnlyBrowser : BridgedWebBrowser
{
    using BridgedWebBrowser::BridgedWebBrowser;

    bool pageAboutToLoad (const juce::String& url) override
    {
        asked.add (url);
        return url == getResourceProviderRoot();
    }

    void pageFinishedLoading (const juce::String& url) override { finished.add (url); }

    juce::StringArray asked, finished;
};
} // namespace

// The web view program asks before every navigation and waits for the answer:
// a refused address is never loaded, and the page stays where it was.
TEST_F (BridgedWebBrowserTest, ARefusedNavigationLeavesThePageInPlace)
{
    juce::StringArray calls;
    const auto record = [&calls] (const juce::String& name)
    {
        return [&calls, name] (const juce::Array<juce::var>& args, BridgedWebBrowser::NativeFunctionCompletion complete)
        {
            calls.add (name + ":" + args[0].toString());
            complete (true);
        };
    };

    auto browser = std::make_unique<RootOnlyBrowser> (BridgedWebBrowser::Options{}
        .withNativeIntegrationEnabled()
        .withNativeFunction ("loaded", record ("loaded"))
        .withNativeFunction ("heard", record ("heard"))
        .withResourceProvider (servePage (leavingPageHtml)));

    const auto root = browser->getResourceProviderRoot();
    const OnTheDesktop shown (*browser);

    browser->goToURL (root);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return browser->asked.contains ("http://127.0.0.1:5174/elsewhere"); }, 60000))
        << "asked: " << browser->asked.joinIntoString (", ") << "; calls: " << calls.joinIntoString (", ");
    EXPECT_EQ (browser->asked[0], root);
    EXPECT_TRUE (calls.contains ("loaded:first"));

    // Still the same page: it hears an event and answers it.
    browser->emitEventIfBrowserIsVisible ("hello", "still here");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.contains ("heard:still here"); }, 20000))
        << calls.joinIntoString (", ");

    for (const auto& url : browser->finished)
        EXPECT_EQ (url, root);
    EXPECT_FALSE (browser->asked.contains (juce::String()));
}

namespace
{
// Loads a script of its own from the root, then calls "loaded".
const char* const cachedPageHtml = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>session</title>
<script src="app.js"></script></head><body>session</body></html>
)html";

const char* const cachedPageScript = R"js(
window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "loaded", params: [location.href], resultId: 0 });
)js";

// Points HOME and the XDG folders at a folder of the test's own while alive,
// for the processes started meanwhile.
struct FreshHomeForChildren
{
    explicit FreshHomeForChildren (const juce::File& folder)
    {
        for (const auto* name : { "HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME" })
        {
            const char* value = std::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
        }

        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", folder.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", folder.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", folder.getChildFile (".local/state").getFullPathName().toRawUTF8(), 1);
    }

    ~FreshHomeForChildren()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace

// The web view program keeps nothing on disk: after a session, no cache or
// website data of its own lies under its home, and no file there (the
// toolkit's own included) holds the bridge's secret address, which would let
// another account on the machine call the plug-in.
TEST_F (BridgedWebBrowserTest, ASessionLeavesNoFileHoldingTheSecretAddress)
{
    const auto home = veltrix::test::temporaryHome().getChildFile ("web-view-home-" + juce::Uuid().toString());
    ASSERT_TRUE (home.createDirectory());
    juce::String loadedFrom, secret;

    {
        const FreshHomeForChildren environment (home);

        auto browser = std::make_unique<BridgedWebBrowser> (BridgedWebBrowser::Options{}
            .withNativeIntegrationEnabled()
            .withNativeFunction ("loaded", [&] (const juce::Array<juce::var>& args, auto complete)
            {
                loadedFrom = args[0].toString();
                complete (true);
            })
            .withResourceProvider ([] (const juce::String& path) -> std::optional<WebResource>
            {
                const char* text = path == "/" ? cachedPageHtml : path == "/app.js" ? cachedPageScript : nullptr;

                if (text == nullptr)
                    return std::nullopt;

                WebResource resource;
                resource.data.resize (std::strlen (text));
                std::memcpy (resource.data.data(), text, resource.data.size());
                resource.mimeType = path == "/" ? "text/html" : "text/javascript";
                return resource;
            }));

        const auto root = browser->getResourceProviderRoot();
        secret = root.fromFirstOccurrenceOf ("127.0.0.1:", false, false).fromFirstOccurrenceOf ("/", false, false)
                     .upToFirstOccurrenceOf ("/", false, false);
        ASSERT_GE (secret.length(), 32) << root;

        const OnTheDesktop shown (*browser);

        browser->goToURL (root);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loadedFrom.isNotEmpty(); }, 60000));
        EXPECT_EQ (loadedFrom, root);

        browser.reset(); // the web view program ends
    }

    // No cache or website data of the program's own (WebKit keeps them in
    // folders named after the program).
    const auto program = BridgedWebBrowser::webViewHostProgram().getFileName();
    int filesLookedAt = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
    {
        EXPECT_FALSE (entry.getFile().getFullPathName().fromFirstOccurrenceOf (home.getFullPathName(), false, false)
                          .contains ("/" + program + "/"))
            << entry.getFile().getFullPathName() << " was kept by the web view program";

        juce::MemoryBlock bytes;
        if (! entry.getFile().loadFileAsData (bytes))
            continue;

        ++filesLookedAt;
        const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        EXPECT_EQ (text.find (secret.toStdString()), std::string_view::npos)
            << entry.getFile().getFullPathName() << " holds the secret address";
    }

    RecordProperty ("filesUnderHome", filesLookedAt);
    home.deleteRecursively();
}
