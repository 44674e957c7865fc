/*
 * Tests how PageEvents turns the processor's state into the named JSON texts a page receives:
 * which events each trigger string sends in each mode, the toast queue, the text of each event,
 * and the rules for full-size pictures. The fixture builds a processor with default settings and a
 * PageEvents whose send callback records each event's name and text in order, and tests read them
 * through names or sent. Several picture tests compare string buffer addresses, because reusing an
 * unchanged text instead of writing it again is part of the expected behaviour. The last tests go
 * through a real PageBridge and through the queued delivery with its own thread.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "editor/PageEvents.h"
#include "editor/ValueTreeJson.h"
#include "platform/webview/PageBridge.h"
#include "support/TestHome.h"

#include <condition_variable>
#include <mutex>

using namespace veltrix::test;

namespace
{
// One event as it would reach the page: its name and its JSON text.
struct Sent
{
    std::string event;
    juce::String text;
};

// Stands in for the browser: records what would reach the page.
struct PageEventsFixture : ::testing::Test
{
    // Removes the settings directory first, so each processor starts from default settings, which
    // the settings text checks rely on.
    void SetUp() override
    {
        settingsFile().getParentDirectory().deleteRecursively();
        processor = std::make_unique<VeltrixAudioProcessor>();
        events = std::make_unique<PageEvents> (*processor, [this] (const juce::Identifier& id, const juce::var& payload)
        {
            // Every payload must be a string holding JSON text.
            EXPECT_TRUE (payload.isString());
            sent.push_back ({ id.toString().toStdString(), payload.toString() });
        });
    }

    // The event names in the order sent, for comparing whole sequences.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& s : sent)
            result.push_back (s.event);
        return result;
    }

    // The mode lives as a property on the processor's state tree; the trigger cases below read it
    // at dispatch time.
    void setMode (int mode) { processor->getStateTree().setProperty ("mode", mode, nullptr); }

    std::unique_ptr<VeltrixAudioProcessor> processor;
    std::unique_ptr<PageEvents> events;
    std::vector<Sent> sent;
};

using Names = std::vector<std::string>;
} // namespace

TEST_F (PageEventsFixture, EveryTriggerValueInEveryMode)
{
    struct Case { const char* trigger; int mode; bool hdPictures; Names expected; };
    // In modes 0 and 1 the general events include the projects; in mode 2 they include the local
    // and downscaled pictures instead, and the full-size pictures only when some are held.
    const Names general1 { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" };
    const Names general2 { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate", "cachedPicturesUpdate" };
    auto general2HD = general2;
    general2HD.push_back ("cachedPicturesHDUpdate");

    // Trigger strings match exactly: "null", "toasts" with an empty toast queue, and "picturesHD"
    // in mode 1 send nothing, while anything not recognised, including numbers, an empty string
    // and "Pictures" with a capital, sends the general events.
    const Case cases[] = {
        { "null", 1, false, {} },
        { "null", 2, true, {} },
        { "toasts", 2, false, {} },
        { "projects", 1, false, { "projectsUpdate" } },
        { "projects", 2, false, { "projectsUpdate" } },
        { "pictures", 1, true, { "cachedPicturesUpdate" } },
        { "pictures", 2, false, { "localPicturesUpdate", "cachedPicturesUpdate" } },
        { "pictures", 2, true, { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
        { "picturesHD", 1, false, {} },
        { "picturesHD", 2, true, { "cachedPicturesHDUpdate" } },
        { "1234567890123", 1, true, general1 },
        { "-42", 2, false, general2 },
        { "-42", 2, true, general2HD },
        { "Pictures", 1, false, general1 },
        { "", 2, false, general2 },
        { "9", 0, false, general1 },
    };

    for (const auto& c : cases)
    {
        setMode (c.mode);
        // Emptied before each case, so a full-size picture from an earlier case cannot leak into
        // one that asks for none.
        processor->pictureDataUrlsHD.clear();
        if (c.hdPictures)
            processor->pictureDataUrlsHD["a"] = "data:image/jpeg;base64,AAAA";
        // Each case also gets a new PageEvents, because whether full-size events go out depends on
        // what the same instance sent before, as the test on pictures that all went shows.
        sent.clear();

        // A page that was never given full-size pictures.
        events = std::make_unique<PageEvents> (*processor, [this] (const juce::Identifier& id, const juce::var& payload)
        {
            sent.push_back ({ id.toString().toStdString(), payload.toString() });
        });
        events->dispatchTrigger (c.trigger);
        EXPECT_EQ (names(), c.expected) << "trigger \"" << c.trigger << "\" mode " << c.mode;
    }
}

TEST_F (PageEventsFixture, ToastsGoOutInQueueOrderAndLeaveTheQueue)
{
    processor->pushToast ({ { "type", "success" }, { "message", "A new picture has been added" } });
    processor->pushToast ({ { "type", "error" }, { "message", "An error occured" } });
    processor->pushToast ({ { "type", "success" }, { "message", "Third" } });

    events->dispatchTrigger ("toasts");
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (sent[0].event, "displayToast");
    // Keys come out in alphabetical order, message before type, whatever order the toast was built
    // in.
    EXPECT_EQ (sent[0].text, R"({"message":"A new picture has been added","type":"success"})");
    EXPECT_EQ (sent[1].text, R"({"message":"An error occured","type":"error"})");
    EXPECT_EQ (sent[2].text, R"({"message":"Third","type":"success"})");
    // The trigger takes the toasts from the processor, so the queue is empty and a second trigger
    // sends nothing.
    EXPECT_TRUE (processor->takeToasts().empty());

    sent.clear();
    events->dispatchTrigger ("toasts");
    EXPECT_TRUE (sent.empty());
}

TEST_F (PageEventsFixture, TheTexts)
{
    // With nothing loaded, projects and local pictures are "null" and both picture maps are an
    // empty object.
    EXPECT_EQ (events->getProjectsJson(), "null");
    EXPECT_EQ (events->getCachedPicturesJson(), "{}");
    EXPECT_EQ (events->getCachedPicturesHDJson(), "{}");
    EXPECT_EQ (events->getLocalPicturesJson(), "null");

    processor->projectsDocument = nlohmann::json::parse (R"({"projects":{"b":{"title":"Zürich"},"a":{"title":"x"}}})");
    // Project keys come out sorted, and the non-ASCII title is kept as UTF-8 text.
    EXPECT_EQ (events->getProjectsJson(), juce::String::fromUTF8 (R"({"projects":{"a":{"title":"x"},"b":{"title":"Zürich"}}})"));

    processor->pictureDataUrls["b"] = "data:image/jpeg;base64,QUJD";
    processor->pictureDataUrls["a"] = "data:image/jpeg;base64,REVG";
    processor->pictureDataUrls["q\"uote"] = "odd \"text\"";
    // Parsing checks that quotes in keys and values are escaped; startsWith checks that the keys
    // are written in sorted order.
    const auto pictures = nlohmann::json::parse (events->getCachedPicturesJson().toStdString());
    EXPECT_EQ (pictures, nlohmann::json::parse (R"({"a":"data:image/jpeg;base64,REVG","b":"data:image/jpeg;base64,QUJD","q\"uote":"odd \"text\""})"));
    EXPECT_TRUE (events->getCachedPicturesJson().startsWith ("{\"a\":"));

    const auto status = nlohmann::json::parse (events->getStatusJson().toStdString());
    EXPECT_EQ (status["status"]["localLanConnected"], false);
    // The status text has its fields in a fixed order; the parse checks one value of it.
    EXPECT_TRUE (events->getStatusJson().startsWith ("{\"status\":{\"fromAnotherAccount\":false,\"internet\":true"));

    // Settings go to the page as strings, in JUCE's JSON layout.
    const auto settings = juce::JSON::parse (events->getAppPropertiesJson());
    // Every setting is a JSON string even when it holds a number, such as "2268".
    EXPECT_TRUE (settings["resizeMaxDimensionLocal"].isString());
    EXPECT_EQ (settings["resizeMaxDimensionLocal"].toString(), "2268");
    EXPECT_EQ (settings["versionText"].toString(), "v0.42");
}

TEST_F (PageEventsFixture, TextThatIsNotUtf8DropsOnlyThatEvent)
{
    // Bytes that are not valid UTF-8 in the projects document.
    processor->projectsDocument = { { "projects", { { "bad", std::string ("\xff\xfe") } } } };
    setMode (1);
    // "123" is not a known trigger, so mode 1 sends the general events; only projectsUpdate, whose
    // text cannot be written, is missing and the three before it still go out.
    events->dispatchTrigger ("123");
    EXPECT_EQ (names(), (Names { "appPropertiesUpdate", "parametersUpdate", "statusUpdate" }));
}

TEST (ValueTreeJson, PropertiesKeepTheirTypesAndChildrenNest)
{
    juce::ValueTree tree ("savedParams");
    tree.setProperty ("mode", 2, nullptr);
    tree.setProperty ("title", "Drums", nullptr);
    tree.setProperty ("ratio", 0.5, nullptr);
    tree.setProperty ("on", true, nullptr);
    tree.setProperty ("child", "replaced by the child", nullptr);
    juce::ValueTree child ("child");
    child.setProperty ("x", 1, nullptr);
    tree.appendChild (child, nullptr);
    juce::ValueTree second ("child");
    second.setProperty ("x", 2, nullptr);
    tree.appendChild (second, nullptr);

    const auto v = valueTreeToVar (tree);
    auto* object = v.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& props = object->getProperties();
    // Five entries, not six: the child with the property's name replaces that property rather than
    // adding another entry.
    ASSERT_EQ (props.size(), 5);
    EXPECT_TRUE (props["mode"].isInt());
    EXPECT_TRUE (props["ratio"].isDouble());
    EXPECT_TRUE (props["on"].isBool());
    EXPECT_EQ (props.getName (4).toString(), "child");         // the child took the property's place
    EXPECT_EQ ((int) props["child"]["x"], 2);                  // the last child of a type wins

    // An invalid tree still gives an object, with no properties.
    EXPECT_EQ (valueTreeToVar (juce::ValueTree()).getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (juce::JSON::parse (valueTreeToJson (tree))["title"].toString(), "Drums");

    juce::StringPairArray pairs;
    pairs.set ("resize", "1");
    pairs.set ("baseUrl", "https://x.example");
    const auto text = propertiesToJson (pairs);
    EXPECT_TRUE (juce::JSON::parse (text)["resize"].isString());
    // Insertion order is kept rather than sorted: "resize" was set first and comes before
    // "baseUrl", although b sorts earlier.
    EXPECT_LT (text.indexOf ("resize"), text.indexOf ("baseUrl"));
}

// Full-size pictures held as their JPEG bytes reach the page as the data URL
// text of those bytes, byte for byte, in the same text as data URLs held as text.
TEST_F (PageEventsFixture, PicturesHeldAsBytesReachThePageAsTheirDataUrls)
{
    setMode (2);
    // Given explicit lengths so each string holds exactly those bytes.
    const std::string jpegA ("\xff\xd8\xff", 3), jpegB ("\xff\xd8\xff\xe0", 4);
    processor->pictureDataUrlsHD["b"] = HeldDataUrl::ofJpegBytes (jpegB.data(), jpegB.size());
    processor->pictureDataUrlsHD["a"] = HeldDataUrl::ofJpegBytes (jpegA.data(), jpegA.size());
    processor->pictureDataUrlsHD["c"] = "data:image/jpeg;base64,R0hJ";
    // Pictures held as bytes and one held as text end up in one map, sorted by key, with the same
    // data URL prefix.
    const juce::String expected = "{\"a\":\"data:image/jpeg;base64,/9j/\",\"b\":\"data:image/jpeg;base64,/9j/4A==\","
                                  "\"c\":\"data:image/jpeg;base64,R0hJ\"}";

    EXPECT_EQ (events->getCachedPicturesHDJson(), expected);

    events->dispatchTrigger ("picturesHD");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].event, "cachedPicturesHDUpdate");
    EXPECT_EQ (sent[0].text, expected);

    // The same bytes held anew are the same picture; other bytes are written afresh.
    const auto address = [] (const juce::String& s) { return s.getCharPointer().getAddress(); };
    const auto first = events->getCachedPicturesHDJson();
    processor->pictureDataUrlsHD["a"] = HeldDataUrl::ofJpegBytes (jpegA.data(), jpegA.size());
    // The same bytes held in a new object still give the very same text, so the reuse depends on
    // the content, not on the held object.
    EXPECT_EQ (address (events->getCachedPicturesHDJson()), address (first));
    processor->pictureDataUrlsHD["a"] = HeldDataUrl::ofJpegBytes (jpegB.data(), jpegB.size());
    // "a" now holds the bytes of "b", so both entries carry the same data URL.
    EXPECT_EQ (events->getCachedPicturesHDJson(), "{\"a\":\"data:image/jpeg;base64,/9j/4A==\",\"b\":\"data:image/jpeg;base64,/9j/4A==\","
                                                  "\"c\":\"data:image/jpeg;base64,R0hJ\"}");
}

TEST_F (PageEventsFixture, UnchangedPicturesReuseTheirText)
{
    setMode (2);
    const auto address = [] (const juce::String& s) { return s.getCharPointer().getAddress(); };
    // About 400,000 characters, large enough that writing the text again is a real cost.
    const juce::String urlA = "data:image/jpeg;base64," + juce::String::repeatedString ("QUJD", 100000);
    processor->pictureDataUrls["a"] = "data:image/jpeg;base64,REVG";
    processor->pictureDataUrlsHD["a"] = urlA;
    processor->pictureDataUrlsHD["b"] = "data:image/jpeg;base64,R0hJ";

    const auto first = events->getCachedPicturesHDJson();
    EXPECT_EQ (first, "{\"a\":\"" + urlA + "\",\"b\":\"data:image/jpeg;base64,R0hJ\"}");

    // Triggers whose pictures did not change hand over the very same text.
    events->dispatchTrigger ("pictures");
    // In mode 2 each "pictures" trigger sends the local pictures, the downscaled map, then the
    // full-size map.
    events->dispatchTrigger ("pictures");
    std::vector<juce::String> hdTexts, downscaledTexts;
    for (const auto& s : sent)
        (s.event == "cachedPicturesHDUpdate" ? hdTexts : downscaledTexts).push_back (s.text);
    ASSERT_EQ (hdTexts.size(), 2u);
    for (const auto& text : hdTexts)
    {
        EXPECT_EQ (text, first);
        EXPECT_EQ (address (text), address (first));
    }
    ASSERT_EQ (downscaledTexts.size(), 4u);   // localPicturesUpdate and cachedPicturesUpdate, twice
    // Indices 1 and 3 are the downscaled maps of the first and second trigger; 0 and 2 are the
    // local pictures.
    EXPECT_EQ (address (downscaledTexts[1]), address (downscaledTexts[3]));

    // The same texts in new strings are still the same pictures.
    processor->pictureDataUrlsHD["a"] = juce::String (urlA.toRawUTF8());
    // Rebuilt from raw UTF-8, the map now holds a new string with equal text, and the earlier text
    // is still reused.
    EXPECT_EQ (address (events->getCachedPicturesHDJson()), address (first));

    // A changed, added or removed picture is written afresh.
    struct Case { const char* what; std::function<void()> change; std::string expected; };
    // The cases run in order and each builds on the one before: "b" changed, "c" added with quotes
    // that need escaping, "a" removed, then "c" renamed to "d".
    const Case cases[] = {
        { "changed", [&] { processor->pictureDataUrlsHD["b"] = "data:image/jpeg;base64,SktM"; },
          "{\"a\":\"" + urlA.toStdString() + "\",\"b\":\"data:image/jpeg;base64,SktM\"}" },
        { "added", [&] { processor->pictureDataUrlsHD["c"] = "odd \"text\""; },
          "{\"a\":\"" + urlA.toStdString() + "\",\"b\":\"data:image/jpeg;base64,SktM\",\"c\":\"odd \\\"text\\\"\"}" },
        { "removed", [&] { processor->pictureDataUrlsHD.erase ("a"); },
          "{\"b\":\"data:image/jpeg;base64,SktM\",\"c\":\"odd \\\"text\\\"\"}" },
        { "renamed", [&] { processor->pictureDataUrlsHD["d"] = processor->pictureDataUrlsHD["c"]; processor->pictureDataUrlsHD.erase ("c"); },
          "{\"b\":\"data:image/jpeg;base64,SktM\",\"d\":\"odd \\\"text\\\"\"}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        const auto text = events->getCachedPicturesHDJson();
        EXPECT_EQ (text.toStdString(), c.expected);
        // The parsed entry count must equal the map size, so no removed or renamed entry lingers
        // in the text.
        EXPECT_EQ (nlohmann::json::parse (text.toStdString()).size(), processor->pictureDataUrlsHD.size());
    }

    processor->pictureDataUrlsHD.clear();
    // An empty map is written as "{}".
    EXPECT_EQ (events->getCachedPicturesHDJson(), "{}");
}

// A page given full-size pictures (in an event or its initialisation data) is
// told once that they are all gone, so that neither it nor the bridge, which
// keeps the latest text for pages to come, holds on to them; a page that had
// none is sent nothing.
TEST_F (PageEventsFixture, FullSizePicturesThatAllWentAreAnEmptyMapOnce)
{
    const auto fullSizeTexts = [this]
    {
        std::vector<juce::String> texts;
        for (const auto& s : sent)
            if (s.event == "cachedPicturesHDUpdate")
                texts.push_back (s.text);
        return texts;
    };

    struct Case { const char* what; std::function<void()> given; };
    // Two ways a page gets full-size pictures: a picturesHD event, or reading the text for its
    // initialisation data, which counts as given although the callback sends nothing.
    const Case cases[] = {
        { "in an event", [&] { events->dispatchTrigger ("picturesHD"); } },
        { "in the initialisation data", [&] { EXPECT_NE (events->getCachedPicturesHDJson(), "{}"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SetUp again for each case, giving a new processor and PageEvents; sent is cleared below,
        // after the case's own step.
        SetUp();
        setMode (2);
        processor->pictureDataUrlsHD["a"] = "data:image/jpeg;base64,AAAA";
        c.given();
        processor->pictureDataUrlsHD.clear();
        sent.clear();

        events->dispatchTrigger ("picturesHD");
        events->dispatchTrigger ("pictures");
        events->dispatchTrigger ("general");
        // Of three triggers that could each send full-size pictures, only the first sends the
        // empty map; the other two send nothing.
        EXPECT_EQ (fullSizeTexts(), std::vector<juce::String> { "{}" });

        processor->pictureDataUrlsHD["b"] = "data:image/jpeg;base64,BBBB";
        events->dispatchTrigger ("picturesHD");
        processor->pictureDataUrlsHD.clear();
        events->dispatchTrigger ("pictures");
        events->dispatchTrigger ("picturesHD");
        // After "b" was sent and then removed, "pictures" sends the empty map once more, and the
        // later "picturesHD" sends nothing.
        EXPECT_EQ (fullSizeTexts(), (std::vector<juce::String> { "{}", R"({"b":"data:image/jpeg;base64,BBBB"})", "{}" }));
    }
}

// Through the page bridge, as the editor sends them: once the full-size
// pictures are all gone, the bridge keeps none of their text for the pages to
// come, and a page that opens then is told there are none.
TEST_F (PageEventsFixture, TheBridgeKeepsNoFullSizeTextOnceThePicturesAreGone)
{
    // A bridge with native integration on, fed by PageEvents the way the editor feeds it.
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    events = std::make_unique<PageEvents> (*processor, [&bridge] (const juce::Identifier& id, const juce::var& payload)
    {
        bridge.emitEvent (id, payload);
    });
    setMode (2);
    const auto picture = "data:image/jpeg;base64," + juce::String::repeatedString ("QUJD", 100000);
    processor->pictureDataUrlsHD["a"] = picture;
    processor->pictureDataUrls["a"] = "data:image/jpeg;base64,REVG";

    events->dispatchTrigger ("pictures");
    // After the first trigger the bridge keeps at least the full-size picture's text, about
    // 400,000 bytes.
    EXPECT_GE (bridge.getKeptTextBytes(), (std::size_t) picture.length());

    processor->pictureDataUrlsHD.clear();
    processor->pictureDataUrls.clear();
    events->dispatchTrigger ("pictures");
    // Once every picture is gone and "pictures" has sent the empty maps, the bridge keeps no text
    // bytes at all.
    EXPECT_EQ (bridge.getKeptTextBytes(), 0u);
}

// The editor's delivery: the calls only queue, and the page thread writes the
// texts and emits them in the order asked for, answers after the events
// before them, and never lets an older trigger's text follow a later one.
TEST_F (PageEventsFixture, QueuedDeliveryKeepsTheOrderWhileTheCallerGoesOn)
{
    // Shared by the test thread and the page thread; lock guards open and queuedSent.
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    std::vector<Sent> queuedSent;
    const auto record = [&] (std::string event, juce::String text)
    {
        const std::lock_guard<std::mutex> guard (lock);
        queuedSent.push_back ({ std::move (event), std::move (text) });
    };
    const auto sentSoFar = [&]
    {
        const std::lock_guard<std::mutex> guard (lock);
        return queuedSent;
    };

    PageEvents queued (*processor, [&] (const juce::Identifier& id, const juce::var& payload)
    {
        {
            // The page is slow to take the first event.
            std::unique_lock<std::mutex> guard (lock);
            // The first send blocks for up to 60 seconds until open is set, so every call made
            // before the release can only queue.
            released.wait_for (guard, std::chrono::seconds (60), [&] { return open; });
        }
        record (id.toString().toStdString(), payload.toString());
    }, PageEvents::Delivery::queued);

    const auto setPicture = [this] (const char* dataUrl, bool fullSize)
    {
        // Changed under the processor's state lock, because in queued delivery the page thread
        // reads these maps while it writes the texts.
        const juce::ScopedLock sl (processor->stateLock());
        processor->pictureDataUrls["a"] = dataUrl;
        if (fullSize)
            processor->pictureDataUrlsHD["a"] = juce::String (dataUrl) + "HD";
    };

    setMode (2);
    // The first trigger is queued while only a downscaled picture is held; the second picture and
    // its full-size one are set before the second trigger.
    setPicture ("data:image/jpeg;base64,QUFB", false);
    queued.dispatchTrigger ("pictures");
    setPicture ("data:image/jpeg;base64,QkJC", true);
    queued.dispatchTrigger ("pictures");
    queued.dispatchTrigger ("projects");
    // Queues an answer behind every event asked for before it.
    queued.afterEarlierEvents ([&] { record ("answer", {}); });

    // Nothing recorded yet: dispatchTrigger and afterEarlierEvents returned while the first event
    // was still held.
    EXPECT_TRUE (sentSoFar().empty()) << "the calls waited for the page";

    {
        const std::lock_guard<std::mutex> guard (lock);
        open = true;
    }
    released.notify_all();
    // waitUntilSent blocks, for up to 60 seconds, until everything queued has gone out.
    ASSERT_TRUE (queued.waitUntilSent (std::chrono::seconds (60)));

    const auto all = sentSoFar();
    std::vector<std::string> order;
    for (const auto& s : all)
        order.push_back (s.event);
    // The first trigger's texts are written when its turn comes: the second
    // picture and its full-size one are held by then.
    EXPECT_EQ (order, (Names { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate",
                               "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate",
                               "projectsUpdate", "answer" }));
    ASSERT_EQ (all.size(), 8u);
    // Indices 4 and 5 are the second trigger's downscaled and full-size maps, both written from
    // the second picture.
    EXPECT_EQ (all[4].text, R"({"a":"data:image/jpeg;base64,QkJC"})");
    EXPECT_EQ (all[5].text, R"({"a":"data:image/jpeg;base64,QkJCHD"})");

    // Stopped, it sends nothing more.
    queued.stopSending();
    // After stopSending, later triggers and answers are dropped, so the count stays at 8.
    queued.dispatchTrigger ("pictures");
    queued.afterEarlierEvents ([&] { record ("late answer", {}); });
    EXPECT_EQ (sentSoFar().size(), 8u);
}
