// The editor in account mode as a host shows it: the built Veltrix.vst3 opened
// through JUCE's VST3 hosting layer on the X display, signed in with a stored
// token against a fake web service. What the embedded page shows is read the way
// a screen reader reads it: through the accessibility bus of a session bus that
// the test starts for itself.

#include "host/AccessibleTree.h"
#include "host/AccountHost.h"
#include "host/ChildProgram.h"
#include "host/HostedTest.h"
#include "host/ProcessTree.h"
#include "host/SavedHostState.h"
#include "host/Vst3Plugin.h"
#include "support/FakeWebService.h"
#include "support/ImageFixtures.h"
#include "support/PageOnScreen.h"
#include "support/TestHome.h"

#include <X11/Xlib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>

using namespace veltrix::test;

namespace
{
// Forgets an accessibility bus address left on the display's root window, so
// that clients ask the session bus below for a current one.
void forgetDisplaysAccessibilityBus()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "AT_SPI_BUS", False));
        XSync (display, False);
        XCloseDisplay (display);
    }
}

// A session bus of the test's own, in the environment while it lives; the
// accessibility bus starts on it when the first client asks. The daemon is
// killed with the test process, however that ends (setpriv gives it the
// parent-death signal before it becomes dbus-daemon).
class PrivateSessionBus
{
public:
    PrivateSessionBus()
        : daemon ("/usr/bin/setpriv", { "--pdeathsig", "KILL", "--", "/usr/bin/dbus-daemon",
                                        "--session", "--nofork", "--nopidfile", "--print-address=1" })
    {
        if (const char* earlier = std::getenv ("DBUS_SESSION_BUS_ADDRESS"))
            previous = earlier;
        address = daemon.nextLine();
        if (! address.empty())
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::unsetenv ("AT_SPI_BUS_ADDRESS");
        forgetDisplaysAccessibilityBus();
    }

    ~PrivateSessionBus()
    {
        daemon.killNow();
        if (previous.has_value())
            ::setenv ("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
        else
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        forgetDisplaysAccessibilityBus();
    }

    bool isRunning() const { return ! address.empty(); }

private:
    ChildProgram daemon;
    std::string address;
    std::optional<std::string> previous;
};

std::string describe (const AccessibleTree::Page& page)
{
    std::string text;
    for (const auto& [name, value] : page.selected)
        text += "[" + name + ": " + value + "] ";
    for (const auto& [name, value] : page.fields)
        text += "{" + name + ": " + value + "} ";
    return text.empty() ? "nothing" : text;
}

// The service's answers for the signed-in user, whose track "Vocals" holds two
// pictures, each a quadrant picture.
void serveTheAlbum (FakeWebService& service)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (320, 240));
    answerSignedInUser (service);
    service.answer ("GET", "/files/first.jpg", 200, std::string (jpeg.begin(), jpeg.end()), "image/jpeg");
    service.answer ("GET", "/files/second.jpg", 200, std::string (jpeg.begin(), jpeg.end()), "image/jpeg");

    // The picture listed first comes second by position.
    const auto files = service.baseUrl() + "/files/";
    const auto items = R"({"i2":{"id":"i2","type":"picture","position":1,"description":"Second take","inserted_at":"2026-03-02T10:00:00","url":{"full":")"
                       + files + R"(second.jpg"}},"i1":{"id":"i1","type":"picture","position":0,"description":"Amp at noon","inserted_at":"2026-03-01T10:00:00","url":{"full":")"
                       + files + R"(first.jpg"}}})";
    service.answer ("GET", "/api/v1/projects", 200,
                    R"({"projects":{"p1":{"id":"p1","title":"Album","versions":{"v1":{"id":"v1","title":"Demo","inserted_at":"2026-01-01T00:00:00","tracks":{}},"v2":{"id":"v2","title":"Final mix","inserted_at":"2026-02-01T00:00:00","tracks":{"t1":{"id":"t1","title":"Vocals","items":)"
                        + items + "}}}}}}}");
}

// Whether the screenshot shows the quadrant picture: areas of its red, green and
// blue, as a picture scaled to fit shows them (JPEG moves colours a little).
bool showsTheQuadrantPicture (const juce::Image& image)
{
    if (! image.isValid())
        return false;

    int red = 0, green = 0, blue = 0;

    for (int y = 0; y < image.getHeight(); y += 2)
    {
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            const auto r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            red += (r > 200 && g < 70 && b < 70) ? 1 : 0;
            green += (g > 200 && r < 70 && b < 70) ? 1 : 0;
            blue += (b > 200 && r < 70 && g < 70) ? 1 : 0;
        }
    }

    return red > 400 && green > 400 && blue > 400; // 40 x 40 pixels each at least
}

// The built module, restored from what a host saved for an instance showing
// the album's track "Vocals" (the selection alone, in the host layer's
// wrapper), and prepared; null, with the reason, when it cannot be loaded.
std::unique_ptr<juce::AudioPluginInstance> loadPreparedWithTheAlbumsTrack (juce::String& error)
{
    auto instance = loadVeltrixVst3 (error);
    if (instance == nullptr)
        return nullptr;

    const auto state = wrapForHost (accountModeSelection ("v2", "Final mix"));
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->prepareToPlay (48000.0, 256);
    return instance;
}

// What the session bus starts comes to this process when the bus ends.
struct HostedAccountEditor : HostedTest {};
} // namespace

TEST_F (HostedAccountEditor, ShowsTheSelectedTitlesAndTheFirstPicturesDescription)
{
    FakeWebService service;
    ScopedWebServiceBase base (service.baseUrl());
    serveTheAlbum (service);
    ASSERT_TRUE (storeUserToken ("host-token"));

    std::optional<PrivateSessionBus> bus;
    bus.emplace();
    ASSERT_TRUE (bus->isRunning()) << "dbus-daemon did not start";

    {
        AccessibleTree tree;
        ASSERT_TRUE (tree.isConnected()) << "no accessibility bus";

        juce::String error;
        auto instance = loadPreparedWithTheAlbumsTrack (error);
        ASSERT_NE (instance, nullptr) << error;

        auto editor = openEditorOnDesktop (*instance);
        ASSERT_NE (editor, nullptr);

        // The page, or the track's picture in its middle once the page shows it.
        const auto shot = temporaryHome().getChildFile ("vst3-account-editor.png");
        const auto showsThePage = [&]
        {
            return screenAreaShowsAPage (editor->getScreenBounds(), shot)
                || showsTheQuadrantPicture (captureScreenArea (editor->getScreenBounds(), shot));
        };
        EXPECT_TRUE (runMessageLoopUntil (showsThePage, 90000)) << "the editor showed no page; last screenshot: " << shot.getFullPathName();
        EXPECT_TRUE (service.waitFor ("GET", "/api/v1/projects", 1, 30000));

        AccessibleTree::Page shown;
        const auto showsTheTrack = [&]
        {
            shown = tree.read();
            const auto track = shown.selected.find ("Track");
            const auto description = shown.fields.find ("Picture description");
            return track != shown.selected.end() && track->second == "Vocals"
                && description != shown.fields.end() && description->second == "Amp at noon";
        };
        EXPECT_TRUE (runMessageLoopUntil (showsTheTrack, 90000)) << "the page shows " << describe (shown);
        EXPECT_EQ (shown.selected["Project"], "Album");
        EXPECT_EQ (shown.selected["Version"], "Final mix");
        EXPECT_EQ (shown.selected["Track"], "Vocals");
        EXPECT_EQ (shown.fields["Picture description"], "Amp at noon");

        editor.reset();
        instance->releaseResources();
        instance.reset();
    }

    // The web view program ends with the editor, and what the session bus
    // started (the accessibility bus and its registry) ends with the bus.
    bus.reset();
    const auto left = endDescendants();
    EXPECT_TRUE (left.empty()) << "left after closing: " << describe (left);
}

// The track's pictures are downloaded while the editor's page is still loading
// (the service answers at once; the web view takes longer to start): the page
// shows the first one as soon as it is up, not at the next sync 30 s later.
// (Most of the wait is the web view starting; the limit leaves room for a
// machine under load.)
TEST_F (HostedAccountEditor, ShowsTheTracksPictureDownloadedWhileThePageLoads)
{
    FakeWebService service;
    ScopedWebServiceBase base (service.baseUrl());
    serveTheAlbum (service);
    ASSERT_TRUE (storeUserToken ("host-token"));

    {
        juce::String error;
        auto instance = loadPreparedWithTheAlbumsTrack (error);
        ASSERT_NE (instance, nullptr) << error;

        auto editor = openEditorOnDesktop (*instance);
        ASSERT_NE (editor, nullptr);
        const auto opened = std::chrono::steady_clock::now();

        const auto shot = temporaryHome().getChildFile ("vst3-account-picture.png");
        const auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - opened).count(); };
        const bool shown = runMessageLoopUntil ([&] { return showsTheQuadrantPicture (captureScreenArea (editor->getScreenBounds(), shot)); }, 40000);
        const auto after = since();
        std::cout << "the picture showed " << after << " ms after the editor opened" << std::endl;
        EXPECT_TRUE (shown) << "no picture within 40 s; last screenshot: " << shot.getFullPathName();
        EXPECT_LT (after, 15000) << "the picture showed " << after << " ms after the editor opened; last screenshot: "
                                << shot.getFullPathName();
        EXPECT_TRUE (service.waitFor ("GET", "/files/first.jpg", 1, 1000)) << "the picture came from the service";

        editor.reset();
        instance->releaseResources();
        instance.reset();
    }

    const auto left = endDescendants();
    EXPECT_TRUE (left.empty()) << "left after closing: " << describe (left);
}
