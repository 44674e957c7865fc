/*
 * Feeds the processor announcements the way they arrive on the websocket, each parsed into a
 * juce::var, and checks the results. A good announcement leads to a fetched picture that is held
 * with a record, re-encoded as JPEG, and announced by one toast after a general change. The bearer
 * token is sent only to the service's own address. Every failed fetch ends in one error toast and
 * no host state change. Announcements without a text address queue nothing. A download still
 * running when its processor is destroyed writes no file. Two servers serve the same PNG, so
 * requests can be told apart by port.
 */
#include "support/CloudFixture.h"
#include "support/TriggerRecorder.h"
#include "support/ToastMessages.h"

using namespace veltrix::test;
using nlohmann::json;

namespace
{
// Round-trips the JSON through its text so the intake gets the same juce::var a parsed websocket
// message would give. This includes arrays and other non-object values used by the cases below.
juce::var announcement (const json& value)
{
    return juce::JSON::parse (juce::String (value.dump()));
}

// A general change and then "toasts" end the sequence. (The settings folder
// watcher may add general changes of its own after the test's settings writes.)
void expectChangeThenToasts (const TriggerRecorder& triggers)
{
    // The trigger values in the order they were recorded. At least two are needed so that "toasts"
    // has something before it.
    const auto values = triggers.values();
    ASSERT_GE (values.size(), 2) << triggers.describe();
    EXPECT_EQ (triggers.count ("toasts"), 1) << triggers.describe();
    // indexOf gives -1 when "toasts" is missing and 0 when it came first, so both fail the next
    // check. For example, [change, "toasts"] gives 1 and passes.
    const int toasts = values.indexOf (juce::var ("toasts"));
    ASSERT_GE (toasts, 1) << triggers.describe();
    // The entry just before "toasts" must not be a string: that is the general change the test
    // expects, as opposed to another named trigger.
    EXPECT_FALSE (values[toasts - 1].isString()) << triggers.describe();
}

// Adds a second server to the base fixture's service and a 60 by 40 PNG that both of them answer
// with. The width is checked after intake.
struct WebsocketIntake : WebServiceFixture
{
    FakeWebService fileHost;   // another server: another port on the same host
    Bytes png = encodePng (makeQuadrantImage (60, 40));

    void SetUp() override
    {
        // Runs the base setup first so that `service` is ready before its answers are registered.
        WebServiceFixture::SetUp();
        service.answer ("GET", "/uploads/a.png", 200, asString (png), "image/png");
        fileHost.answer ("GET", "/a.png", 200, asString (png), "image/png");
    }

    // A signed-in processor in local mode that keeps its pictures in the temporary home.
    // (Settings are cleared before each processor, so none signs in with a stored token.)
    void prepare (VeltrixAudioProcessor& p)
    {
        p.setSetting ("userToken", "tok-ws");
        p.setSetting ("localSaveFolder", temporaryHome().getChildFile ("ws-pictures").getFullPathName());
    }

    // Waits for the download pool after queueing, so the assertions that follow see the job
    // finished.
    void receive (VeltrixAudioProcessor& p, const json& value)
    {
        p.addLocalPictureFromWebsocket (announcement (value));
        waitForDownloads (p);
    }
};
} // namespace

//==============================================================================
TEST_F (WebsocketIntake, ThePictureIsFetchedStoredAndAnnouncedInOrder)
{
    VeltrixAudioProcessor p;
    prepare (p);
    HostDisplayListener host;
    p.addListener (&host);
    TriggerRecorder triggers (p.getStateTree());

    // The unknown "extra" field is passed along to show that it does not stop the picture from
    // being taken.
    receive (p, { { "url", service.baseUrl() + "/uploads/a.png" }, { "description", "Patch bay" }, { "extra", 1 } });
    // Detached before the checks, so host.stateChanges counts only the changes made during intake.
    p.removeListener (&host);

    ASSERT_EQ (p.pictureImages.size(), 1u);
    const auto& [id, record] = *p.pictureMetadata.begin();
    // The new picture's id is 32 lowercase hex characters, not anything taken from the announced
    // address.
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (record.description, juce::String ("Patch bay"));
    EXPECT_EQ (p.pictureImages.at (id).getWidth(), 60);
    EXPECT_TRUE (p.pictureDataUrls.at (id).startsWith ("data:image/jpeg;base64,/9j/"));   // re-encoded as JPEG
    EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: A new picture has been received" });
    EXPECT_GE (host.stateChanges.load(), 1);
    expectChangeThenToasts (triggers);

    const auto requests = service.received ("GET", "/uploads/a.png");
    ASSERT_EQ (requests.size(), 1u);
    // The service's own address gets the stored token as a bearer header.
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer tok-ws");
}

TEST_F (WebsocketIntake, TheTokenGoesOnlyToTheServiceItself)
{
    fileHost.on ("GET", "/moved.png", [this] (const httplib::Request&, httplib::Response& response)
    {
        response.set_redirect (service.baseUrl() + "/uploads/a.png");
    });
    service.on ("GET", "/uploads/away.png", [this] (const httplib::Request&, httplib::Response& response)
    {
        response.set_redirect (fileHost.baseUrl() + "/a.png");
    });

    const struct { const char* name; std::string url; } cases[] = {
        { "another port", fileHost.baseUrl() + "/a.png" },
        { "another host name for the same address", "http://localhost:" + std::to_string (service.port()) + "/uploads/a.png" },
        { "the service's address as user info", "http://127.0.0.1:" + std::to_string (service.port()) + "@127.0.0.1:"
                                                  + std::to_string (fileHost.port()) + "/a.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears both servers' records so each case counts only its own requests.
        service.forget();
        fileHost.forget();
        VeltrixAudioProcessor p;
        prepare (p);

        receive (p, { { "url", c.url } });

        EXPECT_EQ (p.pictureImages.size(), 1u);
        EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: A new picture has been received" });
        // (The user sync of the stored token asks for "/api/v1/me"; only the picture requests count here.)
        auto all = fileHost.received();
        // Requests to either server are pooled, because the "localhost" case reaches the service
        // itself. Exactly one picture request must exist, and it must not carry the token.
        for (const auto& r : service.received ("GET", "/uploads/a.png"))
            all.push_back (r);
        ASSERT_EQ (all.size(), 1u);
        EXPECT_EQ (all[0].header ("Authorization").find ("tok-ws"), std::string::npos) << all[0].header ("Authorization");
    }

    // The service's own address redirecting elsewhere: the token reaches the service, never the other host.
    service.forget();
    fileHost.forget();
    VeltrixAudioProcessor p;
    prepare (p);
    // The service answers this path with a redirect to the file host, so two requests are made:
    // the first carries the token and the second does not.
    receive (p, { { "url", service.baseUrl() + "/uploads/away.png" } });
    ASSERT_EQ (service.received ("GET", "/uploads/away.png").size(), 1u);
    EXPECT_EQ (service.received ("GET", "/uploads/away.png")[0].header ("Authorization"), "Bearer tok-ws");
    ASSERT_EQ (fileHost.received ("GET", "/a.png").size(), 1u);
    EXPECT_FALSE (fileHost.received ("GET", "/a.png")[0].hasHeader ("Authorization"));
}

TEST_F (WebsocketIntake, FailedPicturesGiveTheErrorToast)
{
    const auto file = temporaryHome().getChildFile ("local.png");
    ASSERT_TRUE (file.replaceWithData (png.data(), png.size()));
    service.answer ("GET", "/uploads/empty.png", 200, "", "image/png");
    service.answer ("GET", "/uploads/page.html", 404, "<html>not found</html>", "text/html");
    // One byte over 64 MiB, just above the size the intake accepts.
    service.answer ("GET", "/uploads/large.bin", 200, std::string (64u * 1024u * 1024u + 1u, 'x'), "image/png");

    const struct { const char* name; json value; } cases[] = {
        { "a file address", { { "url", juce::URL (file).toString (false).toStdString() } } },
        { "another scheme", { { "url", "ftp://127.0.0.1/a.png" } } },
        { "an empty body", { { "url", service.baseUrl() + "/uploads/empty.png" } } },
        { "an error page", { { "url", service.baseUrl() + "/uploads/page.html" } } },
        { "a body above 64 MiB", { { "url", service.baseUrl() + "/uploads/large.bin" } } },
        { "no server", { { "url", "http://127.0.0.1:1/a.png" } } },
        { "a format that is not text", { { "url", service.baseUrl() + "/uploads/a.png" }, { "format", 5 } } },
        { "a description that is not text", { { "url", service.baseUrl() + "/uploads/a.png" }, { "description", 5 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Settings are cleared for each case so that no processor starts with a stored token or
        // folder from the one before.
        settingsFile().getParentDirectory().deleteRecursively();
        VeltrixAudioProcessor p;
        prepare (p);
        HostDisplayListener host;
        p.addListener (&host);
        TriggerRecorder triggers (p.getStateTree());

        receive (p, c.value);
        p.removeListener (&host);

        EXPECT_TRUE (p.pictureImages.empty());
        EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "error: An error occured" });
        expectChangeThenToasts (triggers);
        // A failed picture leaves the host's state untouched, even though the page still gets its
        // toast.
        EXPECT_EQ (host.stateChanges.load(), 0);
    }
}

TEST_F (WebsocketIntake, TheFormatWordOnlyNamesTheHeader)
{
    const json formats[] = { nullptr, "png", "jpeg", "anything" };
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.dump());
        VeltrixAudioProcessor p;
        prepare (p);
        json value { { "url", service.baseUrl() + "/uploads/a.png" } };
        // Both branches set the key, so the null case still sends "format" as an explicit null
        // rather than leaving it out.
        if (! format.is_null())
            value["format"] = format;
        else
            value["format"] = nullptr;

        receive (p, value);

        EXPECT_EQ (p.pictureImages.size(), 1u);
        EXPECT_EQ (messagesOf (p.takeToasts()), std::vector<std::string> { "success: A new picture has been received" });
    }
}

TEST_F (WebsocketIntake, EachAnnouncementGivesItsOwnPicture)
{
    VeltrixAudioProcessor p;
    prepare (p);

    // Two identical announcements are queued before any download runs. They are not merged by
    // address: each one gives its own request, id and record.
    p.addLocalPictureFromWebsocket (announcement ({ { "url", service.baseUrl() + "/uploads/a.png" } }));
    p.addLocalPictureFromWebsocket (announcement ({ { "url", service.baseUrl() + "/uploads/a.png" } }));
    waitForDownloads (p);

    EXPECT_EQ (p.pictureImages.size(), 2u);
    EXPECT_EQ (p.pictureMetadata.size(), 2u);
    EXPECT_EQ (service.received ("GET", "/uploads/a.png").size(), 2u);
}

TEST_F (WebsocketIntake, AnnouncementsWithoutATextAddressQueueNothing)
{
    // Covers a missing, null, numeric or object "url", a top-level array, a bare string and a void
    // var.
    const juce::var cases[] = {
        announcement ({ { "format", "png" } }),
        announcement ({ { "url", nullptr } }),
        announcement ({ { "url", 5 } }),
        announcement ({ { "url", { { "full", "x" } } } }),
        announcement (json::array ({ "url" })),
        juce::var ("http://127.0.0.1/a.png"),
        juce::var(),
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c, true).toStdString());
        VeltrixAudioProcessor p;
        prepare (p);
        TriggerRecorder triggers (p.getStateTree());

        p.addLocalPictureFromWebsocket (c);
        // Checked right after the call, before the message thread runs, so nothing was queued even
        // briefly.
        EXPECT_EQ (p.downloadPool.getNumJobs(), 0);
        drainMessageThread();

        EXPECT_TRUE (p.takeToasts().empty());
        EXPECT_EQ (triggers.count ("toasts"), 0);
    }
    // None of the cases made any request at all.
    EXPECT_TRUE (service.received ("GET", "/uploads/a.png").empty());
}

TEST_F (WebsocketIntake, AJobOutlivingItsProcessorDoesNothing)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the answer for up to 30 s, until the test releases it, so the job stays in its wait
    // while the processor is destroyed.
    service.on ("GET", "/uploads/slow.png", [&] (const httplib::Request&, httplib::Response& response)
    {
        released.wait_for (std::chrono::seconds (30));
        response.set_content (asString (png), "image/png");
    });

    auto p = std::make_unique<VeltrixAudioProcessor>();
    prepare (*p);
    const auto folder = temporaryHome().getChildFile ("ws-pictures-outlived");
    p->setSetting ("localSaveFolder", folder.getFullPathName());
    p->addLocalPictureFromWebsocket (announcement ({ { "url", service.baseUrl() + "/uploads/slow.png" } }));
    // Waits until the request has arrived, so the job is sure to be in flight before the reset.
    ASSERT_TRUE (service.waitFor ("GET", "/uploads/slow.png"));

    // The ending processor asks the job to stop, which gives up the answer it
    // waits for and ends long before the answer would come; the answer goes
    // once the processor is gone. The job is the pool's, deleted when it
    // ends: nothing here touches it.
    const auto resetStart = std::chrono::steady_clock::now();
    p.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - resetStart, std::chrono::seconds (5)) << "the job did not give up its wait";
    // Lets the server answer only after the processor is gone. Any late handling of that answer
    // would then happen with no processor left.
    release.set_value();
    drainMessageThread();

    // No file of the picture was written.
    const auto saved = folder.findChildFiles (juce::File::findFiles, true);
    EXPECT_TRUE (saved.isEmpty()) << "saved " << saved.getFirst().getFullPathName();
}
