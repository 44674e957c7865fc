/*
 * Checks how the processor saves its state into one binary blob and restores from one: the blob's
 * exact layout, restores into prepared and unprepared instances, malformed and partly damaged
 * blobs, picture records from the JSON part, saving in local and account mode, re-encoding a
 * corrupt stored picture, and reloading full-resolution pictures from the save folder. Blobs are
 * built with Blob and go in and out through save and restore, and parse splits a saved blob back
 * into its parts. Each test starts with the settings folder removed and its own uniquely named
 * pictures folder, while TriggerRecorder counts what the state tree announces.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/ImageFixtures.h"
#include "support/StateBlob.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"
#include "support/ProcessorState.h"

#include <optional>

using namespace veltrix::test;

namespace
{

// The blob's parts, read back for checks.
struct ParsedBlob
{
    // The XML part as getXmlFromBinary reads it; it is null if the block holds no usable XML.
    std::unique_ptr<juce::XmlElement> xml;
    std::string json;
    // Picture entries in the order they appear in the blob, each an id with its stored bytes.
    std::vector<std::pair<std::string, Bytes>> pictures;
};

// Reads the layout the tests write: a 32-bit length A and A bytes of XML block, a length J and J
// bytes of JSON, a count N, then N entries of a zero-terminated id, a 32-bit length and that many
// bytes.
ParsedBlob parse (const juce::MemoryBlock& b)
{
    ParsedBlob result;
    juce::MemoryInputStream in (b, false);
    // The XML block's size, taken from the first four bytes.
    const auto a = (size_t) in.readInt();
    juce::MemoryBlock xml;
    in.readIntoMemoryBlock (xml, (ssize_t) a);
    // The whole block, including whatever precedes the XML text in it, goes to getXmlFromBinary.
    result.xml = juce::AudioProcessor::getXmlFromBinary (xml.getData(), (int) xml.getSize());
    const auto j = (size_t) in.readInt();
    result.json.resize (j);
    in.read (result.json.data(), (int) j);
    // The number of picture entries that follow the JSON text.
    const int n = in.readInt();
    for (int i = 0; i < n; ++i)
    {
        std::string id;
        // The id runs up to its zero byte, which is consumed and not kept.
        for (char c; (c = in.readByte()) != 0;)
            id += c;
        Bytes bytes ((size_t) in.readInt());
        in.read (bytes.data(), (int) bytes.size());
        result.pictures.emplace_back (id, bytes);
    }
    // A saved blob must end exactly after its last picture; any trailing bytes fail the test.
    EXPECT_TRUE (in.isExhausted());
    return result;
}

struct PersistedState : ::testing::Test
{
    void SetUp() override
    {
        // Removes stored settings before each test, so nothing left by an earlier test reaches the
        // new processor.
        settingsFile().getParentDirectory().deleteRecursively();
        // A fresh Uuid in the name gives every test its own folder, so no picture files carry over
        // between tests.
        picturesRoot = temporaryHome().getChildFile ("state-pictures-" + juce::Uuid().toString());
        // The reference picture: a 48 by 32 image encoded as JPEG, used as stored bytes
        // throughout.
        jpeg = encodeJpeg (makeQuadrantImage (48, 32));
    }
    void TearDown() override { picturesRoot.deleteRecursively(); }

    std::unique_ptr<VeltrixAudioProcessor> makeProcessor()
    {
        auto p = std::make_unique<VeltrixAudioProcessor>();
        // Saved and reloaded full-resolution pictures go under this test's own folder.
        p->setSetting ("localSaveFolder", picturesRoot.getFullPathName());
        return p;
    }

    juce::File picturesRoot;
    Bytes jpeg;
};

// Exactly 97 bytes, as the first test asserts; the worked blob below is built around this length.
const std::string workedExampleXml
    = R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" uniqueId="12345" pluginVersion="6"/>)";
} // namespace

TEST_F (PersistedState, WorkedExampleIsExactly118Bytes)
{
    auto p = makeProcessor();
    // Without this the uniqueId in the saved XML would be whatever the new instance holds, not
    // 12345.
    p->getStateTree().setProperty ("uniqueId", 12345, nullptr);

    const auto blob = save (*p);

    Blob expected;
    // A is 106 = 4 ("VC2!") + 4 (the length 97) + 97 (the XML text) + 1 (its zero byte); the total
    // is 4 + 106 + 4 (empty JSON) + 4 (no pictures) = 118. Equal bytes also show that a fresh
    // instance saves mode 2 and pluginVersion 6 with no other attributes.
    expected.u32 (106).text ("VC2!").u32 (97).text (workedExampleXml).bytes ("", 1).u32 (0).u32 (0);
    ASSERT_EQ (workedExampleXml.size(), 97u);
    EXPECT_EQ (blob.getSize(), 118u);
    EXPECT_EQ (blob, expected.block());
}

TEST_F (PersistedState, WorkedExampleRestoresIntoPreparedAndUnpreparedInstances)
{
    Blob b;
    b.u32 (106).text ("VC2!").u32 (97).text (workedExampleXml).bytes ("", 1).u32 (0).u32 (0);
    const auto blob = b.block();

    auto prepared = makeProcessor();
    // Starts in mode 1 so the restore has a different mode to switch to.
    prepared->getStateTree().setProperty ("mode", 1, nullptr);
    prepared->prepareToPlay (44100.0, 256);
    // The prepared instance's own id, which the restore must keep in place of the blob's 12345.
    const int ownId = prepared->uniqueId.load();
    TriggerRecorder rec (prepared->getStateTree());

    restore (*prepared, blob);
    auto& tree = prepared->getStateTree();
    // Going from mode 1 to mode 2 counts as exactly one redirection.
    EXPECT_EQ (rec.redirections, 1);
    // Attributes come back typed: mode and uniqueId as ints, pluginVersion as the string "6".
    EXPECT_TRUE (tree.getProperty ("mode").isInt());
    EXPECT_EQ ((int) tree.getProperty ("mode"), 2);
    EXPECT_TRUE (tree.getProperty ("uniqueId").isInt());
    EXPECT_EQ ((int) tree.getProperty ("uniqueId"), ownId);
    EXPECT_TRUE (tree.getProperty ("pluginVersion").isString());
    EXPECT_EQ (tree.getProperty ("pluginVersion").toString(), "6");
    EXPECT_TRUE (prepared->pictureImages.empty());
    EXPECT_GE (rec.count ("pictures"), 1);
    // The restored local mode starts the receiver on the sync pool.
    EXPECT_TRUE (runMessageLoopUntil ([&] { const juce::ScopedLock sl (prepared->localServerLock); return prepared->localPort != 0; }, 10000));

    auto unprepared = makeProcessor();
    // An unprepared instance takes the blob's id into its tree, leaves its atomic uniqueId at 0
    // and starts no local receiver.
    restore (*unprepared, blob);
    EXPECT_TRUE (unprepared->getStateTree().getProperty ("uniqueId").isInt());
    EXPECT_EQ ((int) unprepared->getStateTree().getProperty ("uniqueId"), 12345);
    EXPECT_EQ (unprepared->uniqueId.load(), 0);
    EXPECT_EQ (unprepared->localPort, 0);
}

TEST_F (PersistedState, MalformedBlobsChangeNothing)
{
    Blob bareXml;
    // Has no leading A, so the first four bytes read as the length are the "VC2!" text.
    bareXml.text ("VC2!").u32 (97).text (workedExampleXml).bytes ("", 1);
    Blob tooLong;
    tooLong.u32 (1000).text ("VC2!");
    Blob negative;
    // A as 0xffffffff, which would be negative read as a signed 32-bit value.
    negative.u32 (0xffffffffu).u32 (0);
    Blob zero;
    zero.u32 (0).u32 (0);

    struct Case { const char* what; juce::MemoryBlock blob; };
    const Case cases[] = {
        { "3 bytes", juce::MemoryBlock ("abc", 3) },
        { "empty", juce::MemoryBlock() },
        { "A beyond the blob", tooLong.block() },
        { "A negative", negative.block() },
        { "A zero", zero.block() },
        { "bare XML block", bareXml.block() },
    };

    auto p = makeProcessor();
    // A live title and a live picture that every malformed blob must leave untouched.
    p->getStateTree().setProperty ("localTrackTitle", "Keep", nullptr);
    ASSERT_TRUE (p->addLocalPicture ("held", dataUrlOf (jpeg), nullptr));
    TriggerRecorder rec (p->getStateTree());

    for (const auto& c : cases)
    {
        restore (*p, c.blob);
        EXPECT_EQ (p->getStateTree().getProperty ("localTrackTitle").toString(), "Keep") << c.what;
        EXPECT_EQ (p->pictureImages.count ("held"), 1u) << c.what;
        EXPECT_EQ (p->pictureMetadata.count ("held"), 1u) << c.what;
    }
    // Across all six cases nothing is announced and no redirection happens.
    EXPECT_TRUE (rec.all.isEmpty());
    EXPECT_EQ (rec.redirections, 0);
}

TEST_F (PersistedState, DamagedPartsAreSkippedAndTheRestRestored)
{
    const auto other = encodeJpeg (makeQuadrantImage (20, 10));
    std::string nested;
    // 100000 nested opening tags, 300000 characters of XML.
    for (int i = 0; i < 100000; ++i) nested += "<a>";

    struct Case
    {
        const char* what;
        std::function<void (Blob&)> build;
        std::vector<std::string> expectedIds;
        // Whether the restore replaced the tree, judged by the title no longer being "Live".
        bool treeReplaced;
    };
    const Case cases[] = {
        { "root of another name keeps the tree, restores pictures by the live mode",
          [&] (Blob& b) { b.xmlBlock ("<other mode=\"1\"/>").json ("").u32 (1).picture ("p", jpeg); }, { "p" }, false },
        { "unparsable XML text",
          [&] (Blob& b) { b.u32 (12).text ("VC2!").u32 (4).text ("<<<<"); b.u32 (0).u32 (1).picture ("p", jpeg); }, { "p" }, false },
        { "deeply nested XML",
          [&] (Blob& b) { b.u32 ((uint32_t) (nested.size() + 9)).text ("VC2!").u32 ((uint32_t) nested.size()).text (nested).bytes ("", 1); },
          {}, false },
        { "J beyond the blob: no pictures",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (999999).u32 (1).picture ("p", jpeg); }, {}, true },
        { "L zero is skipped, later entries kept, the later of two equal ids wins",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (4).picture ("a", {}).picture ("b", jpeg)
                              .picture ("c", jpeg).picture ("c", other); }, { "b", "c" }, true },
        { "undecodable entry skipped",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (2).picture ("bad", { 1, 2, 3 }).picture ("good", jpeg); }, { "good" }, true },
        { "L beyond the blob stops reading",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (3).picture ("first", jpeg)
                              .text ("cut").bytes ("", 1).u32 (1 << 30).text ("xx"); }, { "first" }, true },
        { "XML text ending inside a UTF-8 sequence",
          [&] (Blob& b) { b.u32 (9 + 14).text ("VC2!").u32 (14).text ("<savedParams/\xe0").bytes ("", 1).u32 (0).u32 (1).picture ("p", jpeg); },
          { "p" }, false },
        { "an id that is not UTF-8 names no picture",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (2).picture ("\xff\xfe", jpeg).picture ("ok", jpeg); },
          { "ok" }, true },
        { "N larger than the entries present",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (0x7fffffff).picture ("only", jpeg); }, { "only" }, true },
        { "id without terminator at the end",
          [&] (Blob& b) { b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (2).picture ("x", jpeg).text ("dangling"); }, { "x" }, true },
    };

    // Every case starts from a new processor holding the picture "old", which appears in no
    // expected list: each restore drops it, even where no picture is read.
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->getStateTree().setProperty ("localTrackTitle", "Live", nullptr);
        ASSERT_TRUE (p->addLocalPicture ("old", dataUrlOf (jpeg), nullptr));
        TriggerRecorder rec (p->getStateTree());

        Blob b;
        c.build (b);
        restore (*p, b.block());

        std::vector<std::string> ids;
        for (const auto& [id, image] : p->pictureImages)
            ids.push_back (id.toStdString());
        EXPECT_EQ (ids, c.expectedIds) << c.what;
        // Each restored picture must have a matching data URL, and there may be no extra ones.
        EXPECT_EQ (p->pictureDataUrls.size(), p->pictureImages.size()) << c.what;
        const bool replaced = p->getStateTree().getProperty ("localTrackTitle").toString() != "Live";
        EXPECT_EQ (replaced, c.treeReplaced) << c.what;
        // The pictures trigger fires at least once in every case, including those that end with no
        // pictures.
        EXPECT_GE (rec.count ("pictures"), 1) << c.what;
    }
}

TEST_F (PersistedState, WideButShallowTreesAreRestored)
{
    // Depth two, however many children: self-closing elements open no level, and
    // tags inside a comment or a "/>" inside an attribute value are text. The XML
    // text is laid into the block as written, so the check sees it unchanged.
    std::string wide = "<savedParams mode=\"2\" localTrackTitle=\"Keys />\"><!-- <x><y><z> -->";
    // 200 self-closing children, each with a "/>" inside a single-quoted attribute value.
    for (int i = 0; i < 200; ++i)
        wide += "<child n=\"" + std::to_string (i) + "\" note='a/>b'/>";
    wide += "</savedParams>";

    auto p = makeProcessor();
    p->getStateTree().setProperty ("localTrackTitle", "Live", nullptr);
    Blob b;
    // The same framing as the worked example: A = XML length + 9, then an empty JSON part and one
    // picture.
    b.u32 ((uint32_t) (wide.size() + 9)).text ("VC2!").u32 ((uint32_t) wide.size()).text (wide).bytes ("", 1)
        .u32 (0).u32 (1).picture ("p", jpeg);
    restore (*p, b.block());

    EXPECT_EQ (p->getStateTree().getProperty ("localTrackTitle").toString(), "Keys />");
    // Every child element becomes a child of the tree, none of them dropped.
    EXPECT_EQ (p->getStateTree().getNumChildren(), 200);
    EXPECT_EQ (p->pictureImages.count ("p"), 1u);
}

TEST_F (PersistedState, RestoredDataUrlsCarryTheStoredBytes)
{
    auto p = makeProcessor();
    Blob b;
    b.xmlBlock ("<savedParams mode=\"2\"/>").u32 (0).u32 (1).picture ("p", jpeg);
    restore (*p, b.block());
    // The data URL is built from the stored bytes, so it equals one made directly from the JPEG.
    EXPECT_EQ (p->pictureDataUrls.at ("p"), dataUrlOf (jpeg));

    // The picture is held as that data URL, not as pixels, and decodes to the stored bytes' picture.
    const auto& held = p->pictureImages.at ("p");
    EXPECT_TRUE (held.isEncoded());
    EXPECT_EQ (held.getDataUrl(), p->pictureDataUrls.at ("p"));
    EXPECT_EQ (held.getWidth(), 48);
    EXPECT_EQ (held.getHeight(), 32);
    // Decoding on request gives the stored picture's full 48 by 32 size.
    EXPECT_EQ (held.getImage().getBounds(), juce::Rectangle<int> (48, 32));
}

TEST_F (PersistedState, LocalRecordsFromTheJsonPart)
{
    auto p = makeProcessor();
    Blob b;
    b.xmlBlock ("<savedParams mode=\"2\"/>")
        .json (R"({"a":{"inserted_at":"2025-05-02T12:03:07Z","type":"picture","position":2.7,"description":null},)"
               R"("b":{"inserted_at":"t","type":"picture","position":true,"description":"d"},)"
               R"("c":{"inserted_at":"t","type":"picture","position":"1"},)"
               R"("d":{"inserted_at":"t","type":"picture","position":-3.9},)"
               R"("e":{"inserted_at":"t","type":"picture","position":1e300},)"
               R"("f":{"type":"picture","position":1},"g":[1,2],"h":{"inserted_at":"t","type":"picture","position":0,"description":5}})")
        .u32 (0);
    restore (*p, b.block());

    // Only a, b, d and e survive: c has a text position, f lacks inserted_at, g is not an object
    // and h has a numeric description, so each is dropped.
    ASSERT_EQ (p->pictureMetadata.size(), 4u);
    // The position 2.7 is cut to 2, as -3.9 becomes -3 below; true counts as 1 and 1e300 is
    // clamped to the int maximum.
    EXPECT_EQ (p->pictureMetadata.at ("a").position, 2);
    EXPECT_FALSE (p->pictureMetadata.at ("a").description.has_value());
    EXPECT_EQ (p->pictureMetadata.at ("a").inserted_at, "2025-05-02T12:03:07Z");
    EXPECT_EQ (p->pictureMetadata.at ("b").position, 1);
    EXPECT_EQ (p->pictureMetadata.at ("b").description.value_or (""), "d");
    EXPECT_EQ (p->pictureMetadata.at ("d").position, -3);
    EXPECT_EQ (p->pictureMetadata.at ("e").position, std::numeric_limits<int>::max());

    // An array keys its records by index; text that does not parse keeps the records.
    Blob array;
    array.xmlBlock ("<savedParams mode=\"2\"/>").json (R"([{"inserted_at":"t","type":"picture","position":0}])").u32 (0);
    restore (*p, array.block());
    // A parsed array replaces every earlier record, leaving the one keyed "0".
    ASSERT_EQ (p->pictureMetadata.size(), 1u);
    EXPECT_EQ (p->pictureMetadata.count ("0"), 1u);

    Blob broken;
    broken.xmlBlock ("<savedParams mode=\"2\"/>").json ("{not json").u32 (0);
    restore (*p, broken.block());
    // Text that fails to parse leaves the record from the previous restore in place.
    EXPECT_EQ (p->pictureMetadata.count ("0"), 1u);
}

TEST_F (PersistedState, SavingInLocalModeWritesRecordsAndClearsTheSelectionNextTime)
{
    auto p = makeProcessor();
    auto& tree = p->getStateTree();
    tree.setProperty ("selectedProjectId", "p1", nullptr);
    tree.setProperty ("selectedTrackId", "t1", nullptr);
    tree.setProperty ("imageIndex", 3, nullptr);
    tree.setProperty ("trigger", "toasts", nullptr);
    tree.setProperty ("dummy", 1, nullptr);

    // Saved from the default mode, which the first test shows is mode 2.
    const auto first = parse (save (*p));
    ASSERT_NE (first.xml, nullptr);
    EXPECT_EQ (first.xml->getStringAttribute ("selectedTrackId"), "t1");
    EXPECT_EQ (first.xml->getStringAttribute ("imageIndex"), "3");
    // trigger and dummy are left out of the saved XML while trigger stays in the live tree.
    EXPECT_FALSE (first.xml->hasAttribute ("trigger"));
    EXPECT_FALSE (first.xml->hasAttribute ("dummy"));
    EXPECT_EQ (first.xml->getStringAttribute ("pluginVersion"), "6");
    EXPECT_TRUE (tree.hasProperty ("trigger"));

    // The save just made cleared the selection, so this one writes every selection key as empty
    // text and imageIndex as 0.
    const auto second = parse (save (*p));
    for (const auto* key : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                             "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
    {
        EXPECT_TRUE (second.xml->hasAttribute (key)) << key;
        EXPECT_EQ (second.xml->getStringAttribute (key), "") << key;
    }
    EXPECT_EQ (second.xml->getStringAttribute ("imageIndex"), "0");
    // With no local pictures the JSON part is empty.
    EXPECT_TRUE (second.json.empty());

    ASSERT_TRUE (p->addLocalPicture ("x1", dataUrlOf (jpeg), { { "description", "Desk" } }));
    ASSERT_TRUE (p->addLocalPicture ("x0", dataUrlOf (jpeg), nullptr));
    const auto third = parse (save (*p));
    const auto records = nlohmann::json::parse (third.json);
    EXPECT_EQ (records["x1"]["description"], "Desk");
    EXPECT_TRUE (records["x0"]["description"].is_null());
    // x0 was added second and gets position 1.
    EXPECT_EQ (records["x0"]["position"], 1);
    // The records are written as compact JSON with no spaces.
    EXPECT_EQ (third.json.find (' '), std::string::npos);
    ASSERT_EQ (third.pictures.size(), 2u);
    // x0 comes first although it was added after x1, since entries are written in id order.
    EXPECT_EQ (third.pictures[0].first, "x0");    // in id order
}

TEST_F (PersistedState, SavingInAccountMode)
{
    const auto project = nlohmann::json::parse (R"({"title":"Album","versions":{"v1":{"title":"Mix","tracks":{"t1":{"title":"Bass","items":{}}}}}})");

    // trackInModel decides whether projectsDocument holds the project, and the other flags give
    // the expected outcome of saving.
    struct Case { const char* what; const char* track; bool trackInModel; bool picturesKept; bool jsonWritten; };
    const Case cases[] = {
        { "no track selected", "", true, false, false },
        { "track missing from the model", "t9", true, true, false },
        { "no model at all", "t1", false, true, false },
        { "track in the model", "t1", true, true, true },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        auto& tree = p->getStateTree();
        tree.setProperty ("mode", 1, nullptr);
        tree.setProperty ("selectedProjectId", "p1", nullptr);
        tree.setProperty ("selectedVersionId", "v1", nullptr);
        tree.setProperty ("selectedTrackId", c.track, nullptr);
        // Without the model, projectsDocument keeps its default from the new instance.
        if (c.trackInModel)
            p->projectsDocument = { { "projects", { { "p1", project } } } };
        // The image is 8 by 8 but its data URL holds the 48 by 32 JPEG, so the bytes written show
        // which source was used.
        p->pictureImages["img"] = makeQuadrantImage (8, 8);
        p->pictureDataUrls["img"] = dataUrlOf (jpeg);

        const auto blob = parse (save (*p));
        // With no track selected the save drops the live instance's pictures too, not only those
        // in the blob.
        EXPECT_EQ (p->pictureImages.count ("img"), c.picturesKept ? 1u : 0u) << c.what;
        EXPECT_EQ (blob.pictures.size(), c.picturesKept ? 1u : 0u) << c.what;
        // The JSON part holds the whole selected project object, taken from projectsDocument's p1
        // entry.
        if (c.jsonWritten)
            EXPECT_EQ (nlohmann::json::parse (blob.json), project) << c.what;
        else
            EXPECT_TRUE (blob.json.empty()) << c.what;
        if (c.picturesKept)
            EXPECT_EQ (blob.pictures[0].second, jpeg) << c.what;   // the stored bytes, not re-encoded
    }
}

TEST_F (PersistedState, AccountModeRestorePutsTheProjectBack)
{
    auto p = makeProcessor();
    p->projectsDocument = { { "projects", { { "other", { { "title", "Keep" } } } } } };
    Blob b;
    b.xmlBlock (R"(<savedParams mode="1" selectedProjectId="p1" selectedVersionId="v1" selectedTrackId="t1"/>)")
        .json (R"({"title":"Album"})").u32 (0);
    // The JSON part is put back as project p1 beside existing projects, which stay as they were.
    restore (*p, b.block());

    EXPECT_EQ (p->projectsDocument["projects"]["p1"]["title"], "Album");
    EXPECT_EQ (p->projectsDocument["projects"]["other"]["title"], "Keep");
    EXPECT_EQ ((int) p->getStateTree().getProperty ("mode"), 1);
}

TEST_F (PersistedState, CorruptStoredDataUrlIsEncodedAfresh)
{
    auto p = makeProcessor();
    ASSERT_TRUE (p->addLocalPicture ("c", dataUrlOf (jpeg), nullptr));
    // A data URL that is not base64, so the save has to encode the held image again.
    p->pictureDataUrls["c"] = "data:image/jpeg;base64,@@not base64@@";

    const auto blob = parse (save (*p));
    ASSERT_EQ (blob.pictures.size(), 1u);
    const auto& bytes = blob.pictures[0].second;
    ASSERT_GT (bytes.size(), 2u);
    // A JPEG file begins with 0xff 0xd8.
    EXPECT_EQ (bytes[0], 0xff);
    EXPECT_EQ (bytes[1], 0xd8);
    // The picture itself: its size, and the colour of each quadrant.
    const auto image = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
    ASSERT_EQ (image.getWidth(), 48);
    ASSERT_EQ (image.getHeight(), 32);
    // Sample points at the centre of each quadrant of the 48 by 32 image; a tolerance of 24 allows
    // for JPEG loss.
    const std::pair<juce::Point<int>, juce::Colour> quadrants[] = {
        { { 12, 8 }, juce::Colours::red }, { { 36, 8 }, juce::Colours::lime },
        { { 12, 24 }, juce::Colours::blue }, { { 36, 24 }, juce::Colours::white },
    };
    for (const auto& [at, colour] : quadrants)
    {
        const auto pixel = image.getPixelAt (at.x, at.y);
        EXPECT_NEAR (pixel.getRed(), colour.getRed(), 24) << at.toString();
        EXPECT_NEAR (pixel.getGreen(), colour.getGreen(), 24) << at.toString();
        EXPECT_NEAR (pixel.getBlue(), colour.getBlue(), 24) << at.toString();
    }

    // Encoded at quality 85: the luminance table is the JPEG standard's
    // (Annex K) scaled by 30 %, as libjpeg scales it for that quality; in the
    // file's zigzag order.
    const Bytes quality85Luminance {
        5,  3,  4,  4,  4,  3,  5,  4,  4,  4,  5,  5,  5,  6,  7,  12, 8,  7,  7,  7,  7,  15,
        11, 11, 9,  12, 17, 15, 18, 18, 17, 15, 17, 17, 19, 22, 28, 23, 19, 20, 26, 21, 17, 17,
        24, 33, 24, 26, 29, 29, 31, 31, 31, 19, 23, 34, 36, 34, 30, 36, 28, 30, 31, 30,
    };
    std::optional<Bytes> luminance;
    // Walks JPEG marker segments from just after the first two bytes and stops at the
    // start-of-scan marker 0xda, at a byte that is not 0xff, or where fewer than four bytes
    // remain.
    for (size_t at = 2; at + 4 <= bytes.size() && bytes[at] == 0xff && bytes[at + 1] != 0xda;)
    {
        // The big-endian segment length counts itself but not the two marker bytes, hence the step
        // of 2 + length below.
        const size_t length = (size_t (bytes[at + 2]) << 8) | bytes[at + 3];
        // 0xdb marks a quantisation table segment; the 64 table bytes start after the byte at + 4.
        if (bytes[at + 1] == 0xdb && bytes[at + 4] == 0x00 && at + 5 + 64 <= bytes.size())   // 8-bit table 0
            luminance = Bytes (bytes.begin() + (std::ptrdiff_t) at + 5, bytes.begin() + (std::ptrdiff_t) at + 5 + 64);
        at += 2 + length;
    }
    ASSERT_TRUE (luminance.has_value()) << "no luminance quantisation table before the scan";
    EXPECT_EQ (*luminance, quality85Luminance);
}

TEST_F (PersistedState, RoundTripWithRealPicturesReloadsFullResolution)
{
    // Wide enough that the picture kept in the blob is smaller than the one written to its folder.
    const auto big = encodeJpeg (makeQuadrantImage (3000, 200));
    auto first = makeProcessor();
    ASSERT_TRUE (first->addLocalPicture ("one", dataUrlOf (big), { { "description", "Desk" } }));
    ASSERT_TRUE (first->addLocalPicture ("two", dataUrlOf (jpeg), nullptr));
    ASSERT_TRUE (first->addLocalPicture ("three", dataUrlOf (jpeg), nullptr));
    // Moves "three" to the front so the restored positions are not simply the order of addition.
    first->moveLocalPictureToPosition ("three", 0);
    const auto blob = save (*first);

    auto second = makeProcessor();
    // An HD picture the restore has no record of, which the reload must leave alone.
    second->pictureImagesHD["unrelated"] = makeQuadrantImage (4, 4);
    TriggerRecorder rec (second->getStateTree());
    restore (*second, blob);
    // The full-resolution reload finishes in the background and announces itself through the
    // picturesHD trigger.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0; }, 60000));

    EXPECT_EQ (second->pictureDataUrls, first->pictureDataUrls);
    ASSERT_EQ (second->pictureMetadata.size(), 3u);
    for (const auto& [id, record] : first->pictureMetadata)
    {
        const auto& restored = second->pictureMetadata.at (id);
        EXPECT_EQ (restored.position, record.position) << id;
        EXPECT_EQ (restored.inserted_at, record.inserted_at) << id;
        EXPECT_EQ (restored.description, record.description) << id;
    }
    // The folder name travels in the blob and names where the full-size files are looked up.
    EXPECT_EQ (second->getStateTree().getProperty ("localFolderName"), first->getStateTree().getProperty ("localFolderName"));

    ASSERT_EQ (second->pictureImagesHD.count ("one"), 1u);
    EXPECT_EQ (second->pictureImagesHD.at ("one").getWidth(), 3000);           // from its file, not the blob
    // Only the HD copy has the full 3000 width; the copy from the blob is narrower.
    EXPECT_EQ (second->pictureImages.at ("one").getWidth(), 2268);
    EXPECT_TRUE (second->pictureDataUrlsHD.at ("one").toString().startsWith ("data:image/jpeg;base64,"));
    EXPECT_EQ (second->pictureImagesHD.count ("unrelated"), 1u);
    // The reload announces itself once for all three pictures.
    EXPECT_EQ (rec.count ("picturesHD"), 1);
}

TEST_F (PersistedState, FullResolutionReloadNeedsAFolder)
{
    Blob b;
    b.xmlBlock ("<savedParams mode=\"2\" localFolderName=\"2025-01-01_Track_abc\"/>").u32 (0).u32 (1).picture ("p", jpeg);

    // Without the setting nothing is read, not even a folder of that name
    // where pictures are saved by default.
    const auto defaultRoot = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Veltrix");
    // A folder of the blob's name in the default documents location, which must not be read.
    ASSERT_TRUE (defaultRoot.getChildFile ("2025-01-01_Track_abc").createDirectory());
    auto noSetting = makeProcessor();
    noSetting->setSetting ("localSaveFolder", "");
    TriggerRecorder recA (noSetting->getStateTree());
    restore (*noSetting, b.block());
    // A reload announces itself from a pool thread: once none runs, what it
    // posted is in the queue ahead of the drain.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! noSetting->fullSizeReload.isBusy(); }, 60000));
    drainMessageLoop();
    EXPECT_EQ (recA.count ("picturesHD"), 0);
    // Removes the folder made in the user's documents.
    defaultRoot.deleteRecursively();

    auto emptyFolder = makeProcessor();
    // The folder exists under the configured root but holds no files.
    picturesRoot.getChildFile ("2025-01-01_Track_abc").createDirectory();
    TriggerRecorder recB (emptyFolder->getStateTree());
    restore (*emptyFolder, b.block());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return recB.count ("picturesHD") > 0 && ! emptyFolder->fullSizeReload.isBusy(); }, 60000));
    drainMessageLoop();
    EXPECT_EQ (recB.count ("picturesHD"), 1);
    // The reload runs and announces itself once, but finds nothing to load.
    EXPECT_TRUE (emptyFolder->pictureImagesHD.empty());
}
