/*
 * Tests how the processor takes in pictures sent as data URLs and keeps them, both in memory as
 * encoded data URLs with metadata and positions and on disk in a per-instance folder under the
 * localSaveFolder setting. The LocalPictureStore fixture resets settings to defaults, points the
 * save folder at a fresh temporary directory and sets the track title to Drums, so file and folder
 * names are predictable. Helpers decode data URLs back into images, read file bytes, list files
 * recursively and read permission bits. The cases cover naming, permissions, format handling,
 * settings, refusals, metadata, ordering, deletion, hostile ids, concurrency and image quality.
 */
#include <gtest/gtest.h>

#include "core/NamesOnDisk.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "support/ImageFixtures.h"
#include "support/ScopedUmask.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"

#include <thread>

#include <sys/stat.h>

using namespace veltrix::test;

namespace
{
juce::String toBase64 (const Bytes& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()); }

// The header defaults to JPEG; tests pass another header to claim a different type for the same
// bytes.
juce::String dataUrl (const Bytes& bytes, const juce::String& header = "data:image/jpeg;base64,")
{
    return header + toBase64 (bytes);
}

// Expects a JPEG data URL and decodes everything after the first comma; an undecodable payload
// gives an invalid Image instead of failing here.
juce::Image decodeDataUrl (const juce::String& url)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (url.startsWith ("data:image/jpeg;base64,"));
    juce::Base64::convertFromBase64 (out, url.fromFirstOccurrenceOf (",", false, false));
    return juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());
}

// Reads the whole file; a missing file yields empty bytes, so a comparison against it fails
// instead of crashing.
Bytes fileBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Recursive and files only, so folders themselves never count toward the file totals the tests
// check.
juce::Array<juce::File> allFilesUnder (const juce::File& root)
{
    juce::Array<juce::File> result;
    for (const auto& e : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        result.add (e.getFile());
    return result;
}

// Returns only the permission bits, for example 0700, or -1 when stat fails, such as for a missing
// path.
int modeOf (const juce::File& f)
{
    struct stat info {};
    if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 0777);
}

struct LocalPictureStore : ::testing::Test
{
    void SetUp() override
    {
        // A fresh folder per test, so leftovers from one test never change another's file counts.
        root = temporaryHome().getChildFile ("pictures-" + juce::Uuid().toString());
        // Removes the settings folder so each test starts from default settings.
        settingsFile().getParentDirectory().deleteRecursively();   // defaults for every test
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->setSetting ("localSaveFolder", root.getFullPathName());
        processor->getStateTree().setProperty ("localTrackTitle", "Drums", nullptr);
        // A small 40x30 JPEG reused by most tests.
        smallJpeg = encodeJpeg (makeQuadrantImage (40, 30));
    }

    void TearDown() override
    {
        processor.reset();
        root.deleteRecursively();
    }

    // The instance's folder path as the processor reports it, wrapped in a File.
    juce::File instanceFolder() { return juce::File (processor->getLocalFolder (false)); }

    // Positions keyed by id, gathered into a sorted map so a whole layout compares in one
    // assertion.
    std::map<juce::String, int> positions()
    {
        std::map<juce::String, int> result;
        for (const auto& [id, record] : processor->pictureMetadata)
            result[id] = record.position;
        return result;
    }

    juce::File root;
    std::unique_ptr<VeltrixAudioProcessor> processor;
    Bytes smallJpeg;
};
} // namespace

TEST_F (LocalPictureStore, FolderAndFileNamesFollowDateTitleAndId)
{
    ASSERT_TRUE (processor->addLocalPicture ("4f2a", dataUrl (smallJpeg), nullptr));

    // The folder name is today's date, the track title and a 13-character lowercase base-36
    // suffix, joined by underscores, and it is kept in the state tree.
    const auto folderName = processor->getStateTree().getProperty ("localFolderName").toString();
    const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    ASSERT_TRUE (folderName.startsWith (today + "_Drums_")) << folderName;
    const auto base36 = folderName.fromLastOccurrenceOf ("_", false, false);
    EXPECT_EQ (base36.length(), 13);
    EXPECT_TRUE (base36.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyz"));

    const auto files = allFilesUnder (root);
    ASSERT_EQ (files.size(), 1);
    // The picture goes directly inside that folder under the save root.
    EXPECT_EQ (files[0].getParentDirectory(), root.getChildFile (folderName));
    const auto name = files[0].getFileName();
    EXPECT_TRUE (name.startsWith (today + "_")) << name;
    EXPECT_TRUE (name.endsWith ("_Drums_4f2a.jpeg")) << name;
    // Matching the sample name's length fixes the width of the date and time part, so its fields
    // must be zero-padded.
    EXPECT_EQ (name.length(), juce::String ("2025-05-02_14-03-07_Drums_4f2a.jpeg").length());
    // The JPEG is written to disk byte for byte as received.
    EXPECT_EQ (fileBytes (files[0]), smallJpeg);

    // Later pictures go to the same folder even after the title changes.
    processor->getStateTree().setProperty ("localTrackTitle", "Bass", nullptr);
    // The folder name is remembered in state, so a renamed track does not start a new folder.
    ASSERT_TRUE (processor->addLocalPicture ("77", dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (processor->getStateTree().getProperty ("localFolderName").toString(), folderName);
    EXPECT_EQ (allFilesUnder (root.getChildFile (folderName)).size(), 2);
}

// Other accounts on the machine cannot read the pictures: the folders the
// store makes are the owner's only (an instance folder with wider rights is
// narrowed), every picture file too; a folder the user chose keeps its rights.
TEST_F (LocalPictureStore, PicturesAndTheirFoldersAreTheOwnersOnly)
{
    // A permissive umask for the test's scope, so the 0700 and 0600 results must come from the
    // store itself and not from the process default.
    const ScopedUmask everyoneByDefault;
    ASSERT_TRUE (processor->addLocalPicture ("first", dataUrl (smallJpeg), nullptr));
    const auto folder = instanceFolder();
    EXPECT_EQ (modeOf (root), 0700);
    EXPECT_EQ (modeOf (folder), 0700);
    ASSERT_EQ (allFilesUnder (folder).size(), 1);
    EXPECT_EQ (modeOf (allFilesUnder (folder)[0]), 0600);

    // Widens both folders; on the next add only the instance folder is narrowed back, while root,
    // the folder the user chose, keeps 0755.
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE (processor->addLocalPicture ("second", dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (modeOf (root), 0755);
    EXPECT_EQ (modeOf (folder), 0700);

    const auto files = allFilesUnder (folder);
    ASSERT_EQ (files.size(), 2);
    for (const auto& f : files)
        EXPECT_EQ (modeOf (f), 0600) << f.getFileName();
}

TEST_F (LocalPictureStore, PngKeptByteExactOnDiskWhileHeldAsDownscaledJpeg)
{
    // A 2400x1800 PNG; with default settings it is held scaled by 2268/2400, giving 2268x1701
    // (1800 * 0.945 = 1701).
    const auto png = encodePng (makeQuadrantImage (2400, 1800));
    ASSERT_TRUE (processor->addLocalPicture ("p1", dataUrl (png, "data:image/png;base64,"), nullptr));

    const auto& url = processor->pictureDataUrls.at ("p1");
    const auto held = decodeDataUrl (url);
    EXPECT_EQ (held.getWidth(), 2268);
    EXPECT_EQ (held.getHeight(), 1701);
    EXPECT_EQ (processor->pictureImages.at ("p1").getWidth(), 2268);
    EXPECT_TRUE (processor->pictureImagesHD.empty());

    // Held as its data URL (the very text the page gets), not as pixels, and
    // decoded to that picture when asked for.
    const auto& picture = processor->pictureImages.at ("p1");
    EXPECT_TRUE (picture.isEncoded());
    // Equal character addresses show that the picture holds the very string stored in
    // pictureDataUrls.
    EXPECT_EQ (picture.getDataUrl().toString().getCharPointer().getAddress(), url.getCharPointer().getAddress());
    EXPECT_EQ (picture.getImage().getBounds(), held.getBounds());

    const auto files = allFilesUnder (root);
    ASSERT_EQ (files.size(), 1);
    // On disk it keeps the PNG bytes and a .png name, even though it is held as JPEG.
    EXPECT_TRUE (files[0].getFileName().endsWith ("_p1.png"));
    EXPECT_EQ (fileBytes (files[0]), png);
}

TEST_F (LocalPictureStore, OrientedJpegIsHeldUprightAndSavedAsReceived)
{
    // Orientation 6 makes the 300x200 JPEG display turned a quarter, so held upright it is 200
    // wide and 300 high.
    const auto rotated = makeJpegWithOrientation (makeQuadrantImage (300, 200), 6, false);
    ASSERT_TRUE (processor->addLocalPicture ("o6", dataUrl (rotated, "data:image/png;base64,"), nullptr));

    EXPECT_EQ (processor->pictureImages.at ("o6").getWidth(), 200);
    EXPECT_EQ (processor->pictureImages.at ("o6").getHeight(), 300);

    const auto files = allFilesUnder (root);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().endsWith ("_o6.jpeg"));   // header said PNG, bytes are JPEG
    EXPECT_EQ (fileBytes (files[0]), rotated);
}

TEST_F (LocalPictureStore, SettingsTurnSavingAndResizingOff)
{
    // With saving off no folder is created, and with resizing off a 2500-wide picture is held at
    // full width.
    processor->setSetting ("localSave", "0");
    processor->setSetting ("resize", "0");
    ASSERT_TRUE (processor->addLocalPicture ("big", dataUrl (encodeJpeg (makeQuadrantImage (2500, 100))), nullptr));
    EXPECT_FALSE (root.exists());
    EXPECT_EQ (processor->pictureImages.at ("big").getWidth(), 2500);

    // A limit that reads as 0 or negative keeps the picture as it is.
    processor->setSetting ("resize", "1");
    // Each limit gets its own id so every add is a new picture; abc reads as 0, so it too keeps
    // the 40-wide original.
    for (const auto* limit : { "0", "-5", "abc" })
    {
        processor->setSetting ("resizeMaxDimensionLocal", limit);
        ASSERT_TRUE (processor->addLocalPicture (juce::String ("l") + limit, dataUrl (smallJpeg), nullptr)) << limit;
        EXPECT_EQ (processor->pictureImages.at (juce::String ("l") + limit).getWidth(), 40) << limit;
    }

    // A leading space and a trailing unit are tolerated: the limit reads as 20, so the 40x30
    // picture is held 20 wide.
    processor->setSetting ("resizeMaxDimensionLocal", " 20px");
    ASSERT_TRUE (processor->addLocalPicture ("twenty", dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (processor->pictureImages.at ("twenty").getWidth(), 20);
}

TEST_F (LocalPictureStore, RefusesWhatIsNotAPicture)
{
    const auto good = toBase64 (smallJpeg);
    auto brokenPng = encodePng (makeQuadrantImage (16, 16));
    brokenPng[brokenPng.size() - 1] ^= 0xff;   // the end chunk's checksum
    struct Case { const char* what; juce::String url; };
    // Refusals cover the URL layout (no comma, a line break in the base64, a bad length, padding
    // in the middle) and payloads that are not whole pictures; all use id x, so any stray accept
    // would show up in the maps.
    const Case cases[] = {
        { "empty", "" },
        { "no comma", good },
        { "line break", "data:image/jpeg;base64," + good.substring (0, 8) + "\n" + good.substring (8) },
        { "length not a multiple of four", "data:image/jpeg;base64," + good + "A" },
        { "padding inside", "data:image/jpeg;base64,QQ==" + good },
        { "not an image", "data:image/png;base64," + toBase64 (Bytes { 1, 2, 3, 4, 5, 6 }) },
        { "truncated JPEG", "data:image/jpeg;base64," + toBase64 (Bytes (smallJpeg.begin(), smallJpeg.begin() + 20)) },
        { "JPEG cut in half", "data:image/jpeg;base64," + toBase64 (Bytes (smallJpeg.begin(), smallJpeg.begin() + (long) smallJpeg.size() / 2)) },
        { "PNG with a broken checksum", "data:image/png;base64," + toBase64 (brokenPng) },
    };

    // Attached before the adds, so it proves that a refusal posts no trigger; takeToasts below
    // proves no toast was queued either.
    TriggerRecorder rec (processor->getStateTree());
    for (const auto& c : cases)
        EXPECT_FALSE (processor->addLocalPicture ("x", c.url, nullptr)) << c.what;

    EXPECT_TRUE (processor->pictureDataUrls.empty());
    EXPECT_TRUE (processor->pictureMetadata.empty());
    // A refused picture never creates the save folder.
    EXPECT_FALSE (root.exists());
    EXPECT_TRUE (processor->takeToasts().empty());
    EXPECT_TRUE (rec.all.isEmpty());
}

TEST_F (LocalPictureStore, DescriptionComesFromTheRecord)
{
    // A null description and a record that is an array rather than an object both leave the
    // description unset.
    ASSERT_TRUE (processor->addLocalPicture ("d1", dataUrl (smallJpeg), { { "description", "Compressor settings" } }));
    ASSERT_TRUE (processor->addLocalPicture ("d2", dataUrl (smallJpeg), { { "description", nullptr } }));
    ASSERT_TRUE (processor->addLocalPicture ("d3", dataUrl (smallJpeg), nlohmann::json::array()));
    EXPECT_EQ (processor->pictureMetadata.at ("d1").description.value_or ("-"), "Compressor settings");
    EXPECT_FALSE (processor->pictureMetadata.at ("d2").description.has_value());
    EXPECT_FALSE (processor->pictureMetadata.at ("d3").description.has_value());
    // Records made here get the type picture.
    EXPECT_EQ (processor->pictureMetadata.at ("d1").type, "picture");

    const auto before = allFilesUnder (root).size();
    // A description that is neither a string nor null makes addLocalPicture throw nlohmann's
    // type_error, and nothing is stored or written for it.
    for (const auto& wrong : { nlohmann::json (3), nlohmann::json (true), nlohmann::json::object() })
    {
        EXPECT_THROW (processor->addLocalPicture ("bad", dataUrl (smallJpeg), { { "description", wrong } }),
                      nlohmann::json::type_error);
        EXPECT_EQ (processor->pictureMetadata.count ("bad"), 0u);
    }
    EXPECT_EQ (allFilesUnder (root).size(), before);
}

TEST_F (LocalPictureStore, FailedFileWriteStillStoresWithOneErrorToast)
{
    // A plain file where a folder is expected, so creating the save folder below it must fail.
    const auto blocker = temporaryHome().getChildFile ("not-a-folder-" + juce::Uuid().toString());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    processor->setSetting ("localSaveFolder", blocker.getChildFile ("below").getFullPathName());

    TriggerRecorder rec (processor->getStateTree());
    // A failed write does not refuse the picture: it is still held in memory and exactly one error
    // toast is posted.
    EXPECT_TRUE (processor->addLocalPicture ("kept", dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (processor->pictureDataUrls.count ("kept"), 1u);
    EXPECT_EQ (rec.count ("toasts"), 1);

    const auto toasts = processor->takeToasts();
    ASSERT_EQ (toasts.size(), 1u);
    // The message is compared exactly as the processor produces it, spelling included.
    EXPECT_EQ (toasts[0], (nlohmann::json { { "type", "error" }, { "message", "An error occured while saving the picture locally" } }));
    blocker.deleteFile();
}

TEST_F (LocalPictureStore, PositionsAfterAddDeleteAndMove)
{
    for (const auto* id : { "a", "b", "c" })
        ASSERT_TRUE (processor->addLocalPicture (id, dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "a", 0 }, { "b", 1 }, { "c", 2 } }));

    TriggerRecorder rec (processor->getStateTree());

    // Moving a to the end shifts the others up by one (b from 1 to 0, c from 2 to 1), and moving
    // it back restores the order; each real move posts one pictures trigger.
    processor->moveLocalPictureToPosition ("a", 2);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "a", 2 }, { "b", 0 }, { "c", 1 } }));
    processor->moveLocalPictureToPosition ("a", 0);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "a", 0 }, { "b", 1 }, { "c", 2 } }));
    EXPECT_EQ (rec.count ("pictures"), 2);

    // A move to its own place and any action on an unknown id change nothing and post no trigger.
    processor->moveLocalPictureToPosition ("b", 1);        // its own place
    processor->moveLocalPictureToPosition ("nobody", 0);
    processor->deleteLocalPicture ("nobody");
    EXPECT_EQ (rec.count ("pictures"), 2);

    // Deleting closes the gap: every position after the deleted one drops by one.
    processor->deleteLocalPicture ("a");
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "b", 0 }, { "c", 1 } }));
    EXPECT_EQ (rec.count ("pictures"), 3);
    EXPECT_EQ (processor->pictureDataUrls.count ("a"), 0u);

    // Received again under its id, a picture keeps its place.
    ASSERT_TRUE (processor->addLocalPicture ("b", dataUrl (smallJpeg), nullptr));
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "b", 0 }, { "c", 1 } }));
}

TEST_F (LocalPictureStore, DescribeAndClear)
{
    ASSERT_TRUE (processor->addLocalPicture ("a", dataUrl (smallJpeg), nullptr));
    TriggerRecorder rec (processor->getStateTree());

    // Descriptions keep line breaks; an empty one removes the key from the JSON, and editing an
    // unknown id posts nothing, which leaves two triggers.
    processor->editLocalDescription ("a", "Line 1\nLine 2");
    EXPECT_EQ (processor->getLocalPicturesJson()["a"]["description"], "Line 1\nLine 2");

    processor->editLocalDescription ("a", "");
    EXPECT_FALSE (processor->getLocalPicturesJson()["a"].contains ("description"));
    processor->editLocalDescription ("missing", "x");
    EXPECT_EQ (rec.count ("pictures"), 2);
}

TEST_F (LocalPictureStore, PicturesJson)
{
    // With no pictures in mode 2 the JSON is null rather than an empty object, and in mode 1 it is
    // null even when pictures exist.
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());   // mode 2, no pictures

    ASSERT_TRUE (processor->addLocalPicture ("a", dataUrl (smallJpeg), { { "description", "note" } }));
    // b is added with saving off, so its record has no local_path, while a's points to an existing
    // file.
    processor->setSetting ("localSave", "0");
    ASSERT_TRUE (processor->addLocalPicture ("b", dataUrl (smallJpeg), nullptr));

    const auto json = processor->getLocalPicturesJson();
    ASSERT_TRUE (json.is_object());
    ASSERT_EQ (json.size(), 2u);
    const auto& a = json["a"];
    EXPECT_EQ (a["id"], "a");
    EXPECT_EQ (a["type"], "picture");
    EXPECT_EQ (a["position"], 0);
    EXPECT_EQ (a["description"], "note");
    EXPECT_TRUE (juce::File (a["local_path"].get<std::string>()).existsAsFile());
    // Twenty characters ending in Z fits an ISO 8601 UTC timestamp to whole seconds, four-digit
    // year through seconds.
    EXPECT_EQ (a["inserted_at"].get<std::string>().size(), 20u);
    EXPECT_EQ (a["inserted_at"].get<std::string>().back(), 'Z');
    EXPECT_FALSE (json["b"].contains ("local_path"));
    // b is the second picture added, so it sits at position 1.
    EXPECT_EQ (json["b"]["position"], 1);

    processor->getStateTree().setProperty ("mode", 1, nullptr);
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());
}

TEST_F (LocalPictureStore, DeletingTheLastPictureRemovesTheFolder)
{
    ASSERT_TRUE (processor->addLocalPicture ("a", dataUrl (smallJpeg), nullptr));
    ASSERT_TRUE (processor->addLocalPicture ("b", dataUrl (smallJpeg), nullptr));
    const auto folder = instanceFolder();
    ASSERT_TRUE (folder.isDirectory());

    // The folder stays while one picture remains and is removed together with the last one.
    processor->deleteLocalPicture ("a");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (allFilesUnder (folder).size(), 1);

    processor->deleteLocalPicture ("b");
    EXPECT_FALSE (folder.exists());
}

TEST_F (LocalPictureStore, ForeignFilesKeepTheFolder)
{
    ASSERT_TRUE (processor->addLocalPicture ("a", dataUrl (smallJpeg), nullptr));
    const auto folder = instanceFolder();
    // A file the store did not write keeps the folder from being removed when its last picture
    // goes.
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("mine"));

    processor->deleteLocalPicture ("a");
    EXPECT_TRUE (folder.getChildFile ("notes.txt").existsAsFile());
    EXPECT_EQ (allFilesUnder (folder).size(), 1);
}

TEST_F (LocalPictureStore, HostileIdsStayInsideTheFolderAndMatchOnlyTheirOwnFiles)
{
    struct Case { juce::String id; bool accepted; };
    // Ids with path separators, characters unsafe in file names, control characters, an empty id
    // or more than maxPictureIdBytes are refused; dot-only ids and leading dots are accepted
    // because they only end a longer file name.
    const Case cases[] = {
        { "../escape", false }, { "..\\escape", false }, { "/etc/passwd", false }, { "a/b", false },
        { "a:b", false }, { "we\"ird", false }, { "star*", false }, { "new\nline", false },
        { juce::String ("tab\tbed"), false }, { "", false }, { "///", false },
        { juce::String::repeatedString ("x", maxPictureIdBytes + 1), false },
        { "..", true }, { ".", true }, { "..hidden", true }, { "ok-id", true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (processor->addLocalPicture (c.id, dataUrl (smallJpeg), nullptr), c.accepted) << c.id;
        EXPECT_EQ (processor->pictureDataUrls.count (c.id), c.accepted ? 1u : 0u) << c.id;
    }

    const auto folder = instanceFolder();
    // Searches the whole temporary home, so a file that a crafted id placed outside the root would
    // be found; every file under root must sit directly in the instance folder.
    for (const auto& f : allFilesUnder (temporaryHome()))
        if (f.isAChildOf (root))
            EXPECT_EQ (f.getParentDirectory(), folder) << f.getFullPathName();

    // Four accepted ids give four files.
    EXPECT_EQ (allFilesUnder (folder).size(), 4);

    // Deleting one picture never takes another picture's file with it.
    ASSERT_TRUE (processor->addLocalPicture ("4", dataUrl (smallJpeg), nullptr));
    ASSERT_TRUE (processor->addLocalPicture ("42", dataUrl (smallJpeg), nullptr));
    const auto year = juce::Time::getCurrentTime().formatted ("%Y");
    ASSERT_TRUE (processor->addLocalPicture (year, dataUrl (smallJpeg), nullptr));

    processor->deleteLocalPicture ("4");
    processor->deleteLocalPicture (".");
    processor->deleteLocalPicture ("..");
    const auto left = allFilesUnder (folder);
    // Seven files minus the three deleted leaves four.
    ASSERT_EQ (left.size(), 4);
    juce::StringArray names;
    for (const auto& f : left)
        names.add (f.getFileName().fromLastOccurrenceOf ("_Drums_", false, false));
    names.sort (false);
    juce::StringArray expected { "..hidden.jpeg", "42.jpeg", "ok-id.jpeg", year + ".jpeg" };
    expected.sort (false);
    EXPECT_EQ (names, expected);
}

TEST_F (LocalPictureStore, ConcurrentAddsGetConsecutivePositionsInOneFolder)
{
    // Eight threads add different ids at once; all must succeed, get positions 0 to 7 with no gaps
    // or repeats, and share one folder.
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    std::atomic<int> accepted { 0 };
    const auto url = dataUrl (smallJpeg);

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] { accepted += processor->addLocalPicture ("t" + juce::String (t), url, nullptr) ? 1 : 0; });
    for (auto& w : workers)
        w.join();

    ASSERT_EQ (accepted.load(), threads);
    std::set<int> seen;
    for (const auto& [id, position] : positions())
        seen.insert (position);
    EXPECT_EQ (seen.size(), (size_t) threads);
    EXPECT_EQ (*seen.begin(), 0);
    EXPECT_EQ (*seen.rbegin(), threads - 1);

    juce::Array<juce::File> folders;
    // Lists only folders directly under root, so two racing adds that each created a folder would
    // show up as two.
    for (const auto& e : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        folders.add (e.getFile());
    ASSERT_EQ (folders.size(), 1);
    EXPECT_EQ (allFilesUnder (folders[0]).size(), threads);
}

// A picture is held at the size and quality the plain road gives it (decode
// the whole picture, turn it upright, downscale, encode), whatever shortcut
// the intake takes: compared against that road's own result, built with the
// framework's loader.
TEST_F (LocalPictureStore, HeldPictureMatchesTheWholeDecodeTurnedAndDownscaled)
{
    // A gradient with shapes and thin lines, so scaling or rotation errors show up as pixel
    // differences.
    const auto scene = [] (int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange,
                                                 (float) width, (float) height, false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.fillEllipse ((float) width * 0.1f, (float) height * 0.2f, (float) width * 0.3f, (float) height * 0.3f);
        g.setColour (juce::Colours::darkgreen);
        g.fillRect (width / 2, height / 2, width / 3, height / 5);
        for (int x = 0; x < width; x += width / 16)
            g.drawVerticalLine (x, 0.0f, (float) height / 4);
        return image;
    };

    // The cases mix sizes, orientations 1, 3, 6 and 8, one PNG and two limits; the last one
    // already fits its limit.
    const struct { int width, height, orientation; bool png; const char* limit; } cases[] = {
        { 4032, 3024, 1, false, "2268" },
        { 3000, 2000, 6, false, "2268" },
        { 3000, 2000, 3, false, "2268" },
        { 1200, 800, 8, false, "300" },
        { 1200, 800, 1, true, "300" },
        { 1000, 700, 1, false, "2268" },   // fits: only re-encoded
    };

    for (const auto& c : cases)
    {
        const auto id = juce::String (c.width) + "x" + juce::String (c.height) + "o" + juce::String (c.orientation) + (c.png ? "png" : "jpeg");
        SCOPED_TRACE (id);
        processor->setSetting ("resizeMaxDimensionLocal", c.limit);
        const auto bytes = c.png ? encodePng (scene (c.width, c.height))
                                 : makeJpegWithOrientation (scene (c.width, c.height), c.orientation, true);
        ASSERT_TRUE (processor->addLocalPicture (id, dataUrl (bytes), nullptr));

        // The expected picture is built the plain way: full decode, then applyExifOrientation when
        // turned, then resizeToMaxDimension with the same limit.
        auto expected = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        if (c.orientation > 1)
            expected = applyExifOrientation (expected, c.orientation);
        expected = resizeToMaxDimension (expected, juce::String (c.limit).getIntValue());

        const auto held = decodeDataUrl (processor->pictureDataUrls.at (id));
        ASSERT_EQ (held.getBounds(), expected.getBounds());

        double total = 0;
        int far = 0;
        const juce::Image::BitmapData a (held, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (expected, juce::Image::BitmapData::readOnly);
        // d is the summed absolute RGB difference; the mean per channel must stay under 2.5, and
        // under 0.2% of pixels may differ by more than 60 in total.
        for (int y = 0; y < held.getHeight(); ++y)
            for (int x = 0; x < held.getWidth(); ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                const int d = std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
                total += d / 3.0;
                far += d > 60 ? 1 : 0;
            }
        const auto pixels = (double) held.getWidth() * held.getHeight();
        EXPECT_LT (total / pixels, 2.5);
        EXPECT_LT (far / pixels, 0.002);

        // Encoded at the same quality: about the bytes the plain road's picture takes.
        juce::MemoryOutputStream reference;
        juce::JPEGImageFormat format;
        format.setQuality (0.9f);
        ASSERT_TRUE (format.writeImageToStream (expected, reference));
        // Base64 spends 4 characters per 3 bytes, so the payload length times 3/4 estimates the
        // held JPEG size, padding aside; it must be within 15% of the reference encoded at quality
        // 0.9.
        const auto heldBytes = (double) processor->pictureDataUrls.at (id).fromFirstOccurrenceOf (",", false, false).length() * 3 / 4;
        EXPECT_NEAR (heldBytes / (double) reference.getDataSize(), 1.0, 0.15);
    }
}
