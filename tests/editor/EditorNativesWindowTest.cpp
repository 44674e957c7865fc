/*
 * Runs the editor's native functions against a real processor and editor on an X display; without
 * a display these tests are skipped. SetUp builds a fresh processor and editor, and a
 * FakeWebService on loopback stands in for the plug-in's web service. A native is then called in
 * one of two ways. callDirectly runs the function from EditorNatives::makeFor and waits on the
 * page thread and the message loop for its single answer. callFromPage posts a native-call message
 * to the editor's page bridge as the page would, and returns the event-stream events that came
 * before the matching __juce__complete. Tests then check the answer, the order of events, the
 * state tree, the settings and the host notifications.
 */
#include "editor/DisplayTest.h"

#include "core/VeltrixAudioProcessor.h"
#include "editor/EditorNatives.h"
#include "editor/ExternalAddressLauncher.h"
#include "editor/VeltrixAudioProcessorEditor.h"
#include "support/FakeWebService.h"
#include "support/FileSwaps.h"
#include "support/ImageFixtures.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include "BridgeRequests.h"
#include "JucePrinters.h"
#include "EventStreamClient.h"
#include "PictureFixtures.h"

#include <nlohmann/json.hpp>

using namespace veltrix::test;

namespace
{
using Events = std::vector<EventStreamClient::Event>;
using Names = std::vector<std::string>;

// Counts the host notifications that mark the project as modified.
struct HostNotifications : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Only changes flagged nonParameterStateChanged are counted; parameter changes and other
    // changes are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};

// The document an event carries (its payload is the document's JSON text).
nlohmann::json documentOf (const EventStreamClient::Event& event)
{
    // The payload is JSON text holding a string, and that string is the document's own JSON, so it
    // is parsed twice. A payload of "\"{\\\"a\\\":1}\"" becomes the object {"a":1}.
    return nlohmann::json::parse (nlohmann::json::parse (event.payloadJson).get<std::string>());
}

Names namesOf (const Events& events)
{
    Names names;
    for (const auto& e : events)
        names.push_back (e.eventId);
    return names;
}

// Whether the names occur in the events in this order, others in between
// allowed (the embedded page makes calls of its own).
bool containsInOrder (const Events& events, const Names& expected)
{
    // Each expected name is matched at its first occurrence after the previous match. For events
    // [x, a, y, b] and expected [a, b], next reaches 2 and the answer is true. For [b, a], next
    // stops at 1 and the answer is false.
    std::size_t next = 0;
    for (const auto& e : events)
        if (next < expected.size() && e.eventId == expected[next])
            ++next;
    return next == expected.size();
}

juce::Array<juce::var> argumentsOf (const std::vector<juce::var>& values)
{
    juce::Array<juce::var> arguments;
    for (const auto& v : values)
        arguments.add (v);
    return arguments;
}

juce::String pngDataUrl (int width, int height)
{
    // A PNG of the quadrant image, Base64-encoded into a data URL in the form the page sends added
    // pictures in.
    const auto png = encodePng (makeQuadrantImage (width, height));
    return "data:image/png;base64," + juce::Base64::toBase64 (png.data(), png.size());
}

struct EditorNativesWindow : DisplayTest
{
    // A skip or failure in the base SetUp does not end this SetUp, so the check returns before any
    // processor is made. The settings file's folder is deleted first, so settings from an earlier
    // test do not carry over. The listener is attached before the editor exists.
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;

        settingsFile().getParentDirectory().deleteRecursively();
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->addListener (&hostNotifications);
        // createEditor answers a base-class pointer. A failed dynamic_cast leaves editor null, and
        // the next assert stops the test.
        editor.reset (dynamic_cast<VeltrixAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        // root() and callFromPage build every address from this root, so the test stops here if
        // the root is empty.
        ASSERT_TRUE (editor->getBrowser().getResourceProviderRoot().isNotEmpty());
    }

    // The stream is closed first, while the editor that serves it still exists. The listener is
    // removed only if SetUp got as far as making the processor.
    void TearDown() override
    {
        stream.reset();
        editor.reset();
        if (processor != nullptr)
            processor->removeListener (&hostNotifications);
    }

    juce::String root() { return editor->getBrowser().getResourceProviderRoot(); }

    // Calls the native function the way the editor registered it, with a
    // completion that notes every answer.
    juce::var callDirectly (const juce::String& name, const juce::Array<juce::var>& arguments,
                            std::function<void()> atAnswer = {})
    {
        std::atomic<int> answers { 0 };   // counted on the page thread
        juce::var answer;

        // makeFor builds the editor's functions anew. The function with this name gets a
        // completion that runs atAnswer before it stores the answer, so atAnswer sees the state at
        // the moment of answering.
        for (auto& native : EditorNatives::makeFor (*editor))
            if (native.name.toString() == name)
                native.function (arguments, [&] (juce::var value)
                {
                    if (atAnswer)
                        atAnswer();
                    answer = value;
                    ++answers;
                });

        // The answer follows the function's events on the editor's page
        // thread (the message loop not run meanwhile, so that what the
        // function posted to it has not happened yet), some later still,
        // from the message loop (a picture decoded elsewhere first).
        EXPECT_TRUE (editor->getPageEvents().waitUntilSent (std::chrono::seconds (20))) << name;
        // The message loop is run, for up to 60 seconds, only if nothing answered on the page
        // thread. answers must end at exactly one, so a function that answers twice fails.
        if (answers == 0)
            EXPECT_TRUE (runMessageLoopUntil ([&] { return answers > 0; }, 60000)) << name;
        EXPECT_EQ (answers, 1) << name;
        return answer;
    }

    // Calls the native function as the page does, through the editor's page
    // bridge; answers what reached the page's event stream before the answer.
    Events callFromPage (const std::string& name, const std::string& argumentsJson, nlohmann::json& answer)
    {
        // The stream is opened by the first call in a test and kept. The posts below carry the
        // same client id, so their answers come back on this stream.
        if (stream == nullptr)
        {
            const juce::URL url (root());
            stream = std::make_unique<EventStreamClient> ((std::uint16_t) url.getPort(),
                                                          "/" + url.getSubPath().toStdString() + "__juce__/events?client=" + clientId);
            EXPECT_EQ (stream->waitForStatus(), 200);
        }

        // Promise ids count up from 1 within a test, and events already on the stream are skipped.
        // An answer to an earlier call therefore cannot be taken for this one.
        const auto promiseId = ++lastPromiseId;
        const auto alreadyThere = stream->getEventCount();
        const auto status = postPageMessage (root(), clientId, nativeCallMessage (name, argumentsJson, promiseId));
        EXPECT_TRUE (status >= 200 && status < 300) << name << ": " << status;

        Events before;
        // Polls the stream while the message loop runs. The events after alreadyThere and before
        // the matching __juce__complete are returned; they may include events that the page or the
        // processor sent meanwhile.
        const bool answered = runMessageLoopUntil ([&]
        {
            const auto events = stream->getEvents();
            for (auto i = alreadyThere; i < events.size(); ++i)
            {
                if (events[i].eventId == "__juce__complete"
                    && nlohmann::json::parse (events[i].payloadJson).value ("promiseId", -1) == promiseId)
                {
                    // Takes the events from alreadyThere up to the answer but not including it.
                    // With alreadyThere 4 and the answer at index 7, before holds events 4, 5 and
                    // 6.
                    before.assign (events.begin() + (std::ptrdiff_t) alreadyThere, events.begin() + (std::ptrdiff_t) i);
                    answer = nlohmann::json::parse (events[i].payloadJson)["result"];
                    return true;
                }
            }
            return false;
        }, 20000);
        EXPECT_TRUE (answered) << name << " gave no answer";
        return before;
    }

    // The selection as the state tree holds it: project, version, track.
    std::vector<std::string> selection()
    {
        // Read under the processor's state lock, the same lock the tests hold while they write the
        // selection. A missing property reads as empty text.
        const juce::ScopedLock sl (processor->stateLock());
        std::vector<std::string> values;
        for (const auto* property : { "selectedProjectId", "selectedVersionId", "selectedTrackId" })
            values.push_back (processor->getStateTree().getProperty (property).toString().toStdString());
        return values;
    }

    void setStatus (const nlohmann::json& status)
    {
        const juce::ScopedLock sl (processor->stateLock());
        // Replaces the whole status document with {"status": status}, so no field set by an
        // earlier call survives.
        processor->statusDocument = { { "status", status } };
    }

    // The plug-in's web service, faked on loopback; it lives longer than the processor.
    FakeWebService service;
    // Points the processor's web requests at the fake service for the fixture's life. It is
    // declared after service, so it is built from the service's address and destroyed before the
    // service.
    ScopedWebServiceBase serviceBase { service.baseUrl() };
    HostNotifications hostNotifications;
    std::unique_ptr<VeltrixAudioProcessor> processor;
    std::unique_ptr<VeltrixAudioProcessorEditor> editor;
    // Opened by the first callFromPage, or directly by a test.
    std::unique_ptr<EventStreamClient> stream;
    const std::string clientId = "nativesTestPage0";
    int lastPromiseId = 0;
};

// The same 27 names, in the same order, that EditorNativesTest expects from
// EditorNatives::entries().
const Names expectedOrder { "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects",
                            "sendLocalPictures", "loginWithToken", "logout", "toggleMode",
                            "editAppProperty", "resizeEditor", "setSelectedProjectId",
                            "setSelectedVersionId", "setSelectedTrackId", "createProject", "createTrack",
                            "editPictureDescription", "setLocalTrackTitle", "editLocalDescription",
                            "deleteLocalPicture", "moveLocalPictureToPosition", "addLocalPicture",
                            "onlineLocalPictureReceived", "downloadPicture", "openInFullscreen",
                            "closeFullscreen", "openToExternal" };
} // namespace

TEST_F (EditorNativesWindow, ThePageSeesTheFunctionsInRegistrationOrder)
{
    juce::StringArray expected;
    for (const auto& name : expectedOrder)
        expected.add (name);

    EXPECT_EQ (bootstrapFunctionNames (fetchBelowRoot (root(), "__juce__/bootstrap.js")), expected);
}

// Each document function answers true whatever its arguments; ["ignored", 3] is passed to show
// that. Its update events must arrive before the answer. sendLocalPictures is expected to emit
// cachedPicturesHDUpdate only while pictureDataUrlsHD holds an entry. The map is therefore cleared
// in every case and filled only in the full-size case.
TEST_F (EditorNativesWindow, DocumentFunctionsEmitTheirEventsBeforeTheAnswer)
{
    struct Case { const char* name; bool fullSizePictures; Names events; };
    const Case cases[] = {
        { "sendAppProperties", false, { "appPropertiesUpdate" } },
        { "sendStatus", false, { "statusUpdate" } },
        { "sendParameters", false, { "parametersUpdate" } },
        { "sendProjects", false, { "projectsUpdate" } },
        { "sendLocalPictures", false, { "localPicturesUpdate", "cachedPicturesUpdate" } },
        { "sendLocalPictures", true, { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->pictureDataUrlsHD.clear();
        if (c.fullSizePictures)
            processor->pictureDataUrlsHD["p"] = "data:image/jpeg;base64,AAAA";

        nlohmann::json answer;
        const auto events = callFromPage (c.name, "[\"ignored\", 3]", answer);
        EXPECT_EQ (answer, true);
        EXPECT_TRUE (containsInOrder (events, c.events)) << nlohmann::json (namesOf (events)).dump();
        if (! c.fullSizePictures)
            EXPECT_TRUE (std::none_of (events.begin(), events.end(), [] (const auto& e) { return e.eventId == "cachedPicturesHDUpdate"; }));
    }
}

// A valid 64 by 48 PNG answers true. Before the answer, a localPicturesUpdate holding the new id
// must arrive, with type "picture" and no description, and after it a success toast. The toast
// reaches the page as an event, so none is left for takeToasts, and one metadata record is stored
// under the id.
TEST_F (EditorNativesWindow, AddedPictureReachesThePageWithItsToastBeforeTheAnswer)
{
    const std::string id = "0b5b8a3e-7d0c-4c55-9a43-2f1f6c1e9d10";
    nlohmann::json answer;
    const auto events = callFromPage ("addLocalPicture", nlohmann::json { id, pngDataUrl (64, 48).toStdString() }.dump(), answer);

    EXPECT_EQ (answer, true);
    EXPECT_EQ (hostNotifications.count, 2) << "the store's notification and the function's own";

    // The refreshed pictures, then the toast, both before the answer.
    auto pictures = std::find_if (events.begin(), events.end(), [&] (const auto& e)
    {
        return e.eventId == "localPicturesUpdate" && documentOf (e).contains (id);
    });
    ASSERT_NE (pictures, events.end()) << nlohmann::json (namesOf (events)).dump();
    EXPECT_EQ (documentOf (*pictures)[id]["type"], "picture");
    EXPECT_FALSE (documentOf (*pictures)[id].contains ("description"));

    // The search starts at the pictures event, so a toast sent before it does not count.
    const auto toast = std::find_if (pictures, events.end(), [] (const auto& e) { return e.eventId == "displayToast"; });
    ASSERT_NE (toast, events.end());
    EXPECT_EQ (documentOf (*toast), (nlohmann::json { { "message", "A new picture has been added" }, { "type", "success" } }));
    EXPECT_TRUE (processor->takeToasts().empty());
    EXPECT_EQ (processor->pictureMetadata.count (id), 1u);
}

// Every refusal answers false, raises no host notification, stores no metadata and sends the error
// toast. This holds when the Base64 does not decode, when the bytes are not a picture, when the
// data URL is empty or missing, and when the id is empty.
TEST_F (EditorNativesWindow, RefusedPictureAnswersFalseWithAnErrorToast)
{
    struct Case { const char* what; std::string argumentsJson; };
    const Case cases[] = {
        { "Base64 that does not decode", R"(["a1", "data:image/png;base64,@@@@"])" },
        { "bytes that are no picture", R"(["a2", "data:image/png;base64,AAAA"])" },
        { "empty data URL", R"(["a3", ""])" },
        { "no data URL", R"(["a4"])" },
        { "empty id", nlohmann::json { "", pngDataUrl (8, 8).toStdString() }.dump() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset in every case, because each case expects zero notifications of its own.
        hostNotifications.count = 0;
        nlohmann::json answer;
        const auto events = callFromPage ("addLocalPicture", c.argumentsJson, answer);

        EXPECT_EQ (answer, false);
        EXPECT_EQ (hostNotifications.count, 0);
        EXPECT_TRUE (processor->pictureMetadata.empty());

        const auto toast = std::find_if (events.begin(), events.end(), [] (const auto& e) { return e.eventId == "displayToast"; });
        ASSERT_NE (toast, events.end()) << nlohmann::json (namesOf (events)).dump();
        EXPECT_EQ (documentOf (*toast), (nlohmann::json { { "message", "An error occured" }, { "type", "error" } }));
    }
}

// The editor writes and emits its events on its page thread; what it emits
// while no page is connected still reaches the page that connects next: the
// latest document of each event, and every toast.
TEST_F (EditorNativesWindow, WhatTheEditorSendsBeforeAPageConnectsReachesThePageThatConnects)
{
    // No page may be connected yet; otherwise the events would go straight to that page and the
    // test would not show what is held for a later one.
    auto* bridge = editor->getBrowser().getPageBridge();
    ASSERT_NE (bridge, nullptr);
    ASSERT_EQ (bridge->getConnectedPageCount(), 0);

    // Two statuses and two toasts are sent while no page is connected. waitUntilSent makes sure
    // the page thread has handled all four before the stream connects. The stream must then get
    // both toasts in order and, of the statuses, only "second".
    setStatus ("first");
    editor->getPageEvents().sendStatus();
    editor->getPageEvents().displayToast ({ { "message", "one" }, { "type", "info" } });
    setStatus ("second");
    editor->getPageEvents().sendStatus();
    editor->getPageEvents().displayToast ({ { "message", "two" }, { "type", "info" } });
    ASSERT_TRUE (editor->getPageEvents().waitUntilSent (std::chrono::seconds (20)));
    ASSERT_EQ (bridge->getConnectedPageCount(), 0);

    const juce::URL url (root());
    stream = std::make_unique<EventStreamClient> ((std::uint16_t) url.getPort(),
                                                  "/" + url.getSubPath().toStdString() + "__juce__/events?client=" + clientId);
    ASSERT_EQ (stream->waitForStatus(), 200);

    // Every toast, in order, and the latest status (the processor may send
    // its documents again meanwhile, never an older status).
    const auto carried = [&] (const char* eventId, const char* field)
    {
        // Collects one field from the document of each event with the given id, in arrival order.
        std::vector<std::string> seen;
        for (const auto& e : stream->getEvents())
            if (e.eventId == eventId)
                seen.push_back (documentOf (e).at (field).get<std::string>());
        return seen;
    };
    const std::vector<std::string> toasts { "one", "two" };
    // Waits until both toasts have arrived and at least one status. Every status that arrived must
    // then be "second".
    EXPECT_TRUE (runMessageLoopUntil ([&] { return carried ("displayToast", "message") == toasts && ! carried ("statusUpdate", "status").empty(); },
                                      20000))
        << nlohmann::json (carried ("displayToast", "message")).dump() << " " << nlohmann::json (carried ("statusUpdate", "status")).dump();
    for (const auto& status : carried ("statusUpdate", "status"))
        EXPECT_EQ (status, "second");
}

// The full-screen window is made when a picture is first shown in it, not
// while the editor opens; closing or asking for an unknown picture makes none.
TEST_F (EditorNativesWindow, TheFullScreenWindowIsMadeWhenAPictureIsFirstShown)
{
    // Only the small-picture map is filled: the id "shown" is held and the id "" is not.
    processor->pictureImages["shown"] = veltrix::test::makeSolidImage (40, 30, juce::Colours::red);
    EXPECT_EQ (editor->getFullScreenWindowIfMade(), nullptr);

    for (const auto* native : { "closeFullscreen", "openInFullscreen" })   // the id "" is not held
    {
        EXPECT_EQ (callDirectly (native, { juce::var ("") }), juce::var (true)) << native;
        EXPECT_EQ (editor->getFullScreenWindowIfMade(), nullptr) << native;
    }

    EXPECT_EQ (callDirectly ("openInFullscreen", { juce::var ("shown") }), juce::var (true));
    // The first openInFullscreen with a held picture makes the window and shows it, sized to the
    // 40 by 30 picture.
    auto* window = editor->getFullScreenWindowIfMade();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getZoomedImage().getOriginalImage().getBounds(), juce::Rectangle<int> (40, 30));

    EXPECT_EQ (callDirectly ("closeFullscreen", {}), juce::var (true));
    EXPECT_EQ (editor->getFullScreenWindowIfMade(), window);   // kept, hidden, for the next picture
    EXPECT_FALSE (window->isVisible());
}

// When pictureImagesHD holds a valid image for the id, that image is shown; otherwise the small
// one is. A null HD image falls back to the small one, so emptyHD shows 20 by 10, and an id found
// only in the HD map still shows, 90 by 45. An unknown id or "" changes nothing: a hidden window
// stays hidden, and a shown window keeps its picture.
TEST_F (EditorNativesWindow, FullScreenShowsTheFullSizePictureWhenThereIsOne)
{
    using veltrix::test::makeSolidImage;
    processor->pictureImages["both"] = makeSolidImage (40, 30, juce::Colours::red);
    processor->pictureImagesHD["both"] = makeSolidImage (80, 60, juce::Colours::blue);
    processor->pictureImages["small"] = makeSolidImage (44, 33, juce::Colours::green);
    processor->pictureImages["emptyHD"] = makeSolidImage (20, 10, juce::Colours::white);
    processor->pictureImagesHD["emptyHD"] = juce::Image();
    processor->pictureImagesHD["onlyHD"] = makeSolidImage (90, 45, juce::Colours::yellow);

    // The window is taken once, and every case checks that same window.
    auto* window = &editor->getFullScreenWindow();
    // The bounds start at 0,0, so their bottom-right point is the image's width and height. For
    // example, the "both" case gives {80, 60}.
    const auto shown = [&] { return window->getZoomedImage().getOriginalImage().getBounds().getBottomRight(); };

    struct Case { const char* native; const char* id; bool visible; juce::Point<int> size; };
    const Case cases[] = {
        { "openInFullscreen", "unknown", false, {} },          // hidden stays hidden
        { "openInFullscreen", "both", true, { 80, 60 } },
        { "openInFullscreen", "small", true, { 44, 33 } },
        { "openInFullscreen", "emptyHD", true, { 20, 10 } },
        { "openInFullscreen", "onlyHD", true, { 90, 45 } },
        { "openInFullscreen", "unknown", true, { 90, 45 } },   // shown stays as it is
        { "closeFullscreen", "", false, { 90, 45 } },
        { "closeFullscreen", "", false, { 90, 45 } },
        { "openInFullscreen", "", false, { 90, 45 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.native) + " " + c.id);
        EXPECT_EQ (callDirectly (c.native, { juce::var (c.id) }), juce::var (true));
        EXPECT_EQ (window->isVisible(), c.visible);
        EXPECT_EQ (shown(), c.size);
    }
}

TEST_F (EditorNativesWindow, FullScreenShowsTheFullSizePictureOfARestoredPicture)
{
    // A picture received by another instance, which kept its file and gave
    // the host a blob with a downscaled copy only.
    const auto folder = temporaryHome().getChildFile ("fullscreen-" + juce::Uuid().toString());
    juce::MemoryBlock blob;
    {
        // The source processor lives only in this block. It is set to shrink local pictures to at
        // most 150, so its state keeps a 150-wide copy while its folder keeps the 900 by 600 JPEG
        // file.
        VeltrixAudioProcessor source;
        source.setSetting ("localSaveFolder", folder.getFullPathName());
        source.setSetting ("resizeMaxDimensionLocal", "150");
        const auto jpeg = encodeJpeg (makeQuadrantImage (900, 600), 0.9f);
        ASSERT_TRUE (source.addLocalPicture ("restored", "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()), nullptr));
        source.getStateInformation (blob);
    }

    // Set before the state is restored, so the receiving processor looks in the folder that holds
    // the picture's file.
    processor->setSetting ("localSaveFolder", folder.getFullPathName());
    TriggerRecorder triggers (processor->getStateTree());
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    // The full-size pictures load later. The picturesHD trigger on the state tree marks that they
    // are done, and the test waits up to 60 seconds for it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return triggers.count ("picturesHD") > 0; }, 60000));
    ASSERT_EQ (processor->pictureImages.at ("restored").getWidth(), 150);

    auto* window = &editor->getFullScreenWindow();
    EXPECT_EQ (callDirectly ("openInFullscreen", { juce::var ("restored") }), juce::var (true));
    EXPECT_TRUE (window->isVisible());

    // The picture must show at 900 by 600 with each quadrant's colour near its corner: red, lime,
    // blue and white. Each channel may differ by up to 40 to allow for JPEG loss.
    const auto expectRestoredPicture = [window]
    {
        const auto shown = window->getZoomedImage().getOriginalImage();
        EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (900, 600));
        struct Corner { int x, y; juce::Colour colour; };
        for (const auto& c : { Corner { 20, 20, juce::Colours::red }, Corner { 880, 20, juce::Colours::lime },
                               Corner { 20, 580, juce::Colours::blue }, Corner { 880, 580, juce::Colours::white } })
        {
            const auto pixel = shown.getPixelAt (c.x, c.y);
            EXPECT_NEAR (pixel.getRed(), c.colour.getRed(), 40) << c.x << "," << c.y;
            EXPECT_NEAR (pixel.getGreen(), c.colour.getGreen(), 40) << c.x << "," << c.y;
            EXPECT_NEAR (pixel.getBlue(), c.colour.getBlue(), 40) << c.x << "," << c.y;
        }
    };
    expectRestoredPicture();
    EXPECT_EQ (callDirectly ("closeFullscreen", {}), juce::var (true));

    // The picture's file swapped for another picture of its size in a file of
    // its size and time of change: the window shows the restored picture still
    // (as the page has it), never the other one.
    const auto file = processor->getLocalFolderFile (false).findChildFiles (juce::File::findFiles, false).getFirst();
    juce::Image black (juce::Image::RGB, 900, 600, true);
    auto other = encodeJpeg (black, 0.9f);
    // The black JPEG must be smaller than the original file so that it can be zero-padded to the
    // file's exact size.
    ASSERT_LT (other.size(), (std::size_t) file.getSize());
    other.resize ((std::size_t) file.getSize(), 0);   // decoders stop at the picture's end
    ASSERT_TRUE (keepingSizeAndTime (file, [&]
    {
        // The new bytes are written to a sibling file and moved over the picture's file.
        // keepingSizeAndTime then keeps the file's size and change time as they were.
        const auto twin = file.getSiblingFile ("twin.tmp");
        return twin.replaceWithData (other.data(), other.size()) && twin.moveFileTo (file);
    }));

    EXPECT_EQ (callDirectly ("openInFullscreen", { juce::var ("restored") }), juce::var (true));
    // Visibility is awaited in the message loop, because here the window may become visible only
    // after the answer.
    ASSERT_TRUE (runMessageLoopUntil ([window] { return window->isVisible(); }));
    expectRestoredPicture();

    EXPECT_EQ (callDirectly ("closeFullscreen", {}), juce::var (true));
    folder.deleteRecursively();
}

// editAppProperty stores the value as text under any key: false as "0", true as "1", 1500 as
// "1500", and no value as "". It answers true, and the last appPropertiesUpdate before the answer
// must carry the stored value. The search runs from the end because the general refresh may send
// more than one update.
TEST_F (EditorNativesWindow, EditAppPropertyStoresTextAndAlwaysRefreshes)
{
    // Starts at "1", so the first case, false, makes a visible change.
    processor->setSetting ("resize", "1");

    struct Case { const char* what; std::string argumentsJson; const char* key; juce::String stored; };
    const Case cases[] = {
        { "false", R"(["resize", false])", "resize", "0" },
        { "true", R"(["resize", true])", "resize", "1" },
        { "a number", R"(["resizeMaxDimensionLocal", 1500])", "resizeMaxDimensionLocal", "1500" },
        { "any key", R"(["somethingNew", "x y"])", "somethingNew", "x y" },
        { "no value", R"(["somethingNew"])", "somethingNew", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        nlohmann::json answer;
        const auto events = callFromPage ("editAppProperty", c.argumentsJson, answer);
        EXPECT_EQ (answer, true);
        EXPECT_EQ (processor->getSetting (c.key, "(missing)"), c.stored);

        // The general refresh carries the new value to the page.
        const auto properties = std::find_if (events.rbegin(), events.rend(), [] (const auto& e) { return e.eventId == "appPropertiesUpdate"; });
        ASSERT_NE (properties, events.rend());
        EXPECT_EQ (documentOf (*properties)[c.key], c.stored.toStdString());
    }

    // No key: nothing stored, the refresh still goes out.
    for (const auto* argumentsJson : { R"(["", "x"])", "[]", "[null, 1]" })
    {
        SCOPED_TRACE (argumentsJson);
        // With an empty, missing or null key, the settings must stay exactly as before. The state
        // tree still gets exactly one change, and the four updates go out in order.
        const auto before = processor->getAllSettings();
        TriggerRecorder triggers (processor->getStateTree());
        nlohmann::json answer;
        const auto events = callFromPage ("editAppProperty", argumentsJson, answer);
        EXPECT_EQ (answer, true);
        EXPECT_EQ (processor->getAllSettings(), before);
        ASSERT_EQ (triggers.values().size(), 1);
        EXPECT_FALSE (triggers.values()[0].isString()) << "a general change";
        EXPECT_TRUE (containsInOrder (events, { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate" }));
    }
}

// The size follows requestedEditorSize's rules: [700, 400] becomes 700 by 500 and [1200, "900"]
// becomes 1200 by 900. The answer comes while the bounds are still the old ones. The new size
// lands later on the message loop, keeps the editor's position and is written to the state tree as
// width and height.
TEST_F (EditorNativesWindow, ResizeAnswersFirstAndTheResizeLandsLater)
{
    struct Case { std::vector<juce::var> arguments; int width, height; };
    const Case cases[] = {
        { { 1000.9, 700.2 }, 1000, 700 },
        { { 700, 400 }, 700, 500 },
        { {}, 600, 500 },
        { { 1200, "900" }, 1200, 900 },
    };

    for (const auto& c : cases)
    {
        const auto before = editor->getBounds();
        juce::Rectangle<int> atAnswer;
        // atAnswer captures the bounds at the moment of answering. Both those bounds and the
        // bounds once callDirectly returns must still be the old ones.
        EXPECT_EQ (callDirectly ("resizeEditor", argumentsOf (c.arguments), [&] { atAnswer = editor->getBounds(); }), juce::var (true));
        EXPECT_EQ (atAnswer, before);
        EXPECT_EQ (editor->getBounds(), before);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->getWidth() == c.width && editor->getHeight() == c.height; }))
            << c.width << " x " << c.height;
        EXPECT_EQ (editor->getPosition(), before.getPosition());
        const auto& tree = processor->getStateTree();
        EXPECT_EQ ((int) tree.getProperty ("width"), c.width);
        EXPECT_EQ ((int) tree.getProperty ("height"), c.height);
    }
}

TEST_F (EditorNativesWindow, LocalPictureFunctionsPassTheirArgumentsOn)
{
    processor->setSetting ("localSave", "0");
    for (const auto* id : { "a", "b", "c" })
        ASSERT_TRUE (processor->addLocalPicture (id, pngDataUrl (8, 8), nullptr));

    const auto positions = [&]
    {
        std::map<std::string, int> result;
        for (const auto& [id, record] : processor->pictureMetadata)
            result[id.toStdString()] = record.position;
        return result;
    };
    // value_or answers "(none)" when a picture has no description, so a cleared description cannot
    // be mistaken for the empty text.
    const auto description = [&] (const char* id) { return processor->pictureMetadata.at (id).description.value_or ("(none)"); };
    using Positions = std::map<std::string, int>;

    struct Case
    {
        const char* native;
        std::vector<juce::var> arguments;
        std::function<void()> check;
    };
    const Case cases[] = {
        { "editLocalDescription", { "a", "Amp at noon" }, [&] { EXPECT_EQ (description ("a"), "Amp at noon"); } },
        { "editLocalDescription", { "a", "" }, [&] { EXPECT_EQ (description ("a"), "(none)"); } },
        { "editLocalDescription", { "b", 12 }, [&] { EXPECT_EQ (description ("b"), "12"); } },
        { "editLocalDescription", { "b" }, [&] { EXPECT_EQ (description ("b"), "(none)"); } },
        { "editLocalDescription", { "nobody", "x" }, [&] { EXPECT_EQ (processor->pictureMetadata.size(), 3u); } },
        { "moveLocalPictureToPosition", { "a", "2abc" }, [&] { EXPECT_EQ (positions(), (Positions { { "a", 2 }, { "b", 0 }, { "c", 1 } })); } },
        { "moveLocalPictureToPosition", { "a", juce::var (0.9) }, [&] { EXPECT_EQ (positions(), (Positions { { "a", 0 }, { "b", 1 }, { "c", 2 } })); } },
        { "moveLocalPictureToPosition", { "c" }, [&] { EXPECT_EQ (positions(), (Positions { { "a", 1 }, { "b", 2 }, { "c", 0 } })); } },
        { "moveLocalPictureToPosition", { "c", 0 }, [&] { EXPECT_EQ (positions(), (Positions { { "a", 1 }, { "b", 2 }, { "c", 0 } })); } },
        { "deleteLocalPicture", { "a" }, [&] { EXPECT_EQ (positions(), (Positions { { "b", 1 }, { "c", 0 } })); } },
        { "deleteLocalPicture", { "a" }, [&] { EXPECT_EQ (positions(), (Positions { { "b", 1 }, { "c", 0 } })); } },
        { "setLocalTrackTitle", { "Vocals" }, [&] { EXPECT_EQ (processor->getStateTree()["localTrackTitle"].toString(), "Vocals"); } },
        { "setLocalTrackTitle", {}, [&] { EXPECT_EQ (processor->getStateTree()["localTrackTitle"].toString(), ""); } },
    };

    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        SCOPED_TRACE (juce::String (c.native) + " " + juce::JSON::toString (juce::var (arguments), true));
        EXPECT_EQ (callDirectly (c.native, arguments), juce::var (true));
        c.check();
    }
}

// openToExternal answers true even for a refused, missing or non-text address, and it ignores an
// extra argument. Only the two addresses with an allowed scheme reach the launcher, in call order.
TEST_F (EditorNativesWindow, OpenToExternalAnswersTrueWhateverTheAddress)
{
    juce::StringArray launched;
    const ExternalAddressLauncher::ScopedOverride recorder ([&] (const juce::URL& url) { launched.add (url.toString (true)); });

    const std::vector<juce::var> calls[] = {
        { "https://veltrix.example/plugin-download" },
        { "mailto:x@veltrix.example" },
        {},
        { 42 },
        { "file:///tmp/a b.png", "extra" },
    };
    for (const auto& arguments : calls)
        EXPECT_EQ (callDirectly ("openToExternal", argumentsOf (arguments)), juce::var (true));

    EXPECT_EQ (launched, (juce::StringArray { "https://veltrix.example/plugin-download", "file:///tmp/a b.png" }));
}

// Whatever a selection call changes, its last three events before the answer must be statusUpdate,
// parametersUpdate and projectsUpdate, in that order. Every case starts from p1, v1 and t1. A
// project id clears the track and picks the project's latest version by inserted_at, so p1 gives
// v2, or no version when there are none or the project is unknown. A version id clears the track,
// and a track id changes only the track. Null, missing and empty ids clear their level. Ids not in
// the document are stored as given.
TEST_F (EditorNativesWindow, SelectionFunctionsAlwaysEmitTheThreeEventsLastBeforeTheAnswer)
{
    // p1 has two versions, v2 the latest; p2 has none.
    const auto modelJson = R"({ "projects": {
        "p1": { "title": "One", "versions": {
            "v2": { "title": "Second", "inserted_at": "2024-05-02T10:00:00", "tracks": {} },
            "v1": { "title": "First", "inserted_at": "2024-05-01T10:00:00", "tracks": {} } } },
        "p2": { "title": "Two", "versions": {} } } })";

    struct Case { const char* name; const char* arguments; std::vector<std::string> selected; };
    const Case cases[] = {
        { "setSelectedProjectId", "[null]", { "", "", "" } },
        { "setSelectedProjectId", "[]", { "", "", "" } },
        { "setSelectedProjectId", "[\"\"]", { "", "", "" } },
        { "setSelectedProjectId", "[\"p1\"]", { "p1", "v2", "" } },     // the selected one: latest version again
        { "setSelectedProjectId", "[\"p2\"]", { "p2", "", "" } },
        { "setSelectedProjectId", "[\"unknown\"]", { "unknown", "", "" } },
        { "setSelectedVersionId", "[null]", { "p1", "", "" } },
        { "setSelectedVersionId", "[]", { "p1", "", "" } },
        { "setSelectedVersionId", "[\"\"]", { "p1", "", "" } },
        { "setSelectedVersionId", "[\"v1\"]", { "p1", "v1", "" } },
        { "setSelectedVersionId", "[\"elsewhere\"]", { "p1", "elsewhere", "" } },
        { "setSelectedTrackId", "[null]", { "p1", "v1", "" } },
        { "setSelectedTrackId", "[]", { "p1", "v1", "" } },
        { "setSelectedTrackId", "[\"\"]", { "p1", "v1", "" } },
        { "setSelectedTrackId", "[\"t1\"]", { "p1", "v1", "t1" } },     // the selected one: nothing changes
        { "setSelectedTrackId", "[\"t2\"]", { "p1", "v1", "t2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " " + c.arguments);
        {
            // Reset under the state lock before every case, so no case depends on the one before
            // it.
            const juce::ScopedLock sl (processor->stateLock());
            processor->projectsDocument = nlohmann::json::parse (modelJson);
            auto& tree = processor->getStateTree();
            tree.setProperty ("selectedProjectId", "p1", nullptr);
            tree.setProperty ("selectedVersionId", "v1", nullptr);
            tree.setProperty ("selectedTrackId", "t1", nullptr);
        }

        nlohmann::json answer;
        const auto events = callFromPage (c.name, c.arguments, answer);
        EXPECT_EQ (answer, true);
        EXPECT_EQ (selection(), c.selected);

        // The function's own three events come last, right before the answer.
        ASSERT_GE (events.size(), 3u);
        const auto names = namesOf (events);
        // The last three names; the ASSERT above guarantees there are at least three.
        const Names last (names.end() - 3, names.end());
        EXPECT_EQ (last, (Names { "statusUpdate", "parametersUpdate", "projectsUpdate" }))
            << nlohmann::json (names).dump();
    }
}

// Signed in from another account, canToggleMode is false. toggleMode still answers true for every
// requested mode, including 7, and mode stays 1.
TEST_F (EditorNativesWindow, RefusedModeSwitchAnswersTrueAndKeepsTheMode)
{
    // Signed in with another account than the plug-in's: the switch is refused.
    setStatus ({ { "logged", true }, { "fromAnotherAccount", true } });
    {
        const juce::ScopedLock sl (processor->stateLock());
        processor->getStateTree().setProperty ("mode", 1, nullptr);
    }
    ASSERT_FALSE (processor->canToggleMode());

    for (const auto* arguments : { "[2]", "[\"2\"]", "[7]" })
    {
        SCOPED_TRACE (arguments);
        nlohmann::json answer;
        callFromPage ("toggleMode", arguments, answer);
        EXPECT_EQ (answer, true);
        const juce::ScopedLock sl (processor->stateLock());
        EXPECT_EQ ((int) processor->getStateTree().getProperty ("mode"), 1);
    }
}

// Signed out, both creations answer false, editPictureDescription answers true, and the service
// receives no request. Signed in, createProject answers true after the service's 201 and selects
// the new id p9. createTrack answers false because no version is selected. editPictureDescription
// answers true even though the service answers 500.
TEST_F (EditorNativesWindow, CreationsAnswerTheirResultAndDescriptionEditsAnswerTrue)
{
    // Signed out: no request is made and the creations answer false.
    setStatus ({ { "logged", false } });
    for (const auto* name : { "createProject", "createTrack" })
    {
        nlohmann::json answer;
        callFromPage (name, "[\"Song\"]", answer);
        EXPECT_EQ (answer, false) << name;
    }
    nlohmann::json answer;
    callFromPage ("editPictureDescription", "[\"i1\", \"text\"]", answer);
    EXPECT_EQ (answer, true);
    EXPECT_TRUE (service.received().empty());

    // Signed in: the service's answer decides the creations; a refused
    // description edit still answers true.
    setStatus ({ { "logged", true }, { "userAccountId", "acc-1" }, { "fromAnotherAccount", false } });
    processor->setAuthorizationHeader ("Bearer tok-1");
    {
        const juce::ScopedLock sl (processor->stateLock());
        processor->projectsDocument = nlohmann::json::parse (R"({ "projects": {} })");
    }
    // service.answer sets the status and body the fake service returns for a method and path.
    // received lists the requests that reached it, which the counts below check.
    service.answer ("POST", "/api/v1/projects/", 201, R"({"id":"p9","title":"Song","versions":{}})");
    service.answer ("PUT", "/api/v1/pictures/i1", 500, "{}");

    callFromPage ("createProject", "[\"Song\"]", answer);
    EXPECT_EQ (answer, true);
    EXPECT_EQ (selection()[0], "p9");
    EXPECT_EQ (service.received ("POST", "/api/v1/projects/").size(), 1u);

    callFromPage ("createTrack", "[\"Drums\"]", answer);     // no version selected
    EXPECT_EQ (answer, false);

    // A description is edited in the selected track; the service refuses it.
    {
        const juce::ScopedLock sl (processor->stateLock());
        processor->getStateTree().setProperty ("selectedVersionId", "v9", nullptr);
        processor->getStateTree().setProperty ("selectedTrackId", "t9", nullptr);
    }
    callFromPage ("editPictureDescription", "[\"i1\", \"text\"]", answer);
    EXPECT_EQ (answer, true);
    EXPECT_EQ (service.received ("PUT", "/api/v1/pictures/i1").size(), 1u);
}

// downloadPicture and syncProjects answer true even for an unknown picture and a service that
// fails. A GET of the projects must still reach the service afterwards.
TEST_F (EditorNativesWindow, QueueingFunctionsAnswerTrueAndTheWorkFollows)
{
    setStatus ({ { "logged", true }, { "userAccountId", "acc-1" }, { "fromAnotherAccount", false } });
    processor->setAuthorizationHeader ("Bearer tok-1");
    // The projects list answers 500, so the request is made but fails, and the answers above must
    // not depend on its outcome.
    service.answer ("GET", "/api/v1/projects", 500, "{}");

    for (const auto* call : { "downloadPicture", "syncProjects" })
    {
        nlohmann::json answer;
        callFromPage (call, std::string (call) == "downloadPicture" ? "[\"unknown-picture\"]" : "[]", answer);
        EXPECT_EQ (answer, true) << call;
    }
    EXPECT_TRUE (service.waitFor ("GET", "/api/v1/projects"));
}
