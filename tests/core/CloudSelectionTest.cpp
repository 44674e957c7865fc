/*
 * Checks how the processor reads the cloud projects model. It covers which version of a project
 * counts as the latest, what selecting a project or track does to the state tree's selection
 * properties, which items' pictures get downloaded, and when held pictures are dropped. The
 * fixture serves picture files from a local web service and records each request, so tests can
 * count downloads. TriggerRecorder's describe() lists the triggers seen, with a numeric trigger
 * shown as <general>, so each test can pin the exact order of announcements.
 */
#include "support/CloudFixture.h"
#include "support/TriggerRecorder.h"

using namespace veltrix::test;
using nlohmann::json;

namespace
{
struct CloudSelection : WebServiceFixture
{
    // Serves a small JPEG under the path and gives its full address.
    std::string servePicture (const std::string& path)
    {
        const auto jpeg = encodeJpeg (makeQuadrantImage (64, 48));
        service.answer ("GET", path, 200, asString (jpeg), "image/jpeg");
        return service.baseUrl() + path;
    }

    // Puts a picture under the id in all four picture maps, under the state lock, so a test can
    // tell whether a later step dropped or kept it; the 4 x 4 image and short data URL matter only
    // as entries.
    static void holdPicture (VeltrixAudioProcessor& p, const juce::String& id)
    {
        const juce::ScopedLock sl (p.stateLock());
        const juce::Image image (juce::Image::RGB, 4, 4, true);
        p.pictureImages[id] = image;
        p.pictureImagesHD[id] = image;
        p.pictureDataUrls[id] = "data:image/jpeg;base64,AA==";
        p.pictureDataUrlsHD[id] = "data:image/jpeg;base64,AA==";
    }

    // Lists the keys in the map's own iteration order, which the expected vectors below follow.
    template <typename Map>
    static std::vector<juce::String> keysOf (const Map& map)
    {
        std::vector<juce::String> keys;
        for (const auto& [k, v] : map)
            keys.push_back (k);
        return keys;
    }

    static juce::String property (VeltrixAudioProcessor& p, const char* name)
    {
        return p.getStateTree().getProperty (name).toString();
    }
};

// Builds a model with the single project "p1" whose versions member is passed as it is, so odd
// shapes such as arrays or null reach the look-up directly.
json projectWithVersions (json versions)
{
    return { { "projects", { { "p1", { { "id", "p1" }, { "versions", std::move (versions) } } } } } };
}

// inserted_at takes any JSON value, which the cases use to feed numbers, null and objects as well
// as text.
json version (json insertedAt) { return { { "title", "v" }, { "inserted_at", std::move (insertedAt) } }; }

} // namespace

//==============================================================================
TEST_F (CloudSelection, LatestVersionIsTheGreatestInsertedAtText)
{
    // Each case sets projectsDocument directly and names the version id expected, or none. The
    // rows show the rules. Times compare as plain text, so "2024-9-01" beats "2024-10-01" because
    // '9' is above '1' at the sixth character. Keys are visited in byte order and a tie keeps the
    // first, so "10" wins over "9", and "z" wins over the key whose lead byte is above ASCII. For
    // an array the keys are the indexes, so "1" wins its tie with "2". An empty time gives way to
    // any later text time, even another empty one. A time that is not text never counts.
    const struct { const char* name; json model; std::optional<const char*> expected; } cases[] = {
        { "later time wins whatever the key order",
          projectWithVersions ({ { "a", version ("2024-03-01T09:00:00Z") }, { "b", version ("2024-01-02T10:00:00Z") } }), "a" },
        { "later time wins, reversed keys",
          projectWithVersions ({ { "a", version ("2024-01-02T10:00:00Z") }, { "b", version ("2024-03-01T09:00:00Z") } }), "b" },
        { "texts compare as texts, not as dates",
          projectWithVersions ({ { "a", version ("2024-9-01") }, { "b", version ("2024-10-01") } }), "a" },
        { "equal times keep the first key in byte order",
          projectWithVersions ({ { "v2", version ("2024-05-05") }, { "v1", version ("2024-05-05") } }), "v1" },
        { "byte order of keys, not numeric order",
          projectWithVersions ({ { "9", version ("2024-05-05") }, { "10", version ("2024-05-05") } }), "10" },
        { "a UTF-8 key sorts after ASCII",
          projectWithVersions ({ { "\xc3\xa9", version ("2024-05-05") }, { "z", version ("2024-05-05") } }), "z" },
        { "an empty time is replaced by the next entry with one",
          projectWithVersions ({ { "a", version ("") }, { "b", version ("2020-01-01") } }), "b" },
        { "an empty time is replaced even by another empty one",
          projectWithVersions ({ { "a", version ("") }, { "b", version ("") } }), "b" },
        { "non-text times are skipped",
          projectWithVersions ({ { "a", version (5) }, { "b", version (nullptr) }, { "c", version ("2000") }, { "d", { { "title", "none" } } } }), "c" },
        { "only non-text times: none",
          projectWithVersions ({ { "a", version (5) }, { "b", version (json::object()) } }), std::nullopt },
        { "array of versions: the index is the key",
          projectWithVersions (json::array ({ version ("2024-01-01"), version ("2024-02-01"), version ("2024-02-01") })), "1" },
        { "empty versions object", projectWithVersions (json::object()), std::nullopt },
        { "empty versions array", projectWithVersions (json::array()), std::nullopt },
        { "null versions", projectWithVersions (nullptr), std::nullopt },
        { "no versions member", json { { "projects", { { "p1", { { "id", "p1" } } } } } }, std::nullopt },
        { "project missing", json { { "projects", { { "p2", json::object() } } } }, std::nullopt },
        { "model before the first sync", json(), std::nullopt },
        { "projects not an object", json { { "projects", "p1" } }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        // The model is kept so that the equality check after the look-up catches any member it
        // adds, such as the null that operator[] on a non-const nlohmann::json inserts for a
        // missing key.
        const auto before = c.model;
        p.projectsDocument = c.model;

        const auto result = p.findLatestVersionId ("p1");
        ASSERT_EQ (result.has_value(), c.expected.has_value());
        if (c.expected.has_value())
            EXPECT_EQ (*result, juce::String::fromUTF8 (*c.expected));
        EXPECT_EQ (p.projectsDocument, before);   // the look-up creates nothing
    }
}

// As the checks below expect, showTrack leaves p1 selected with version v1 and track t1. Selecting
// p1 again must leave every property, held picture, job, trigger and request as it was.
TEST_F (CloudSelection, SelectingTheSelectedProjectAgainChangesNothing)
{
    const auto address = servePicture ("/files/i1.jpg");
    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems ({ { "i1", pictureItem ("i1", address) } }));
    holdPicture (p, "old");
    TriggerRecorder triggers (p.getStateTree());

    p.setSelectedProjectId ("p1");
    // Runs whatever the setter may have posted before the checks.
    drainMessageThread();

    EXPECT_EQ (property (p, "selectedVersionId"), "v1");
    EXPECT_EQ (property (p, "selectedTrackId"), "t1");
    EXPECT_EQ (keysOf (p.pictureImages), std::vector<juce::String> { "old" });
    EXPECT_EQ (p.downloadPool.getNumJobs(), 0);
    EXPECT_TRUE (triggers.all.isEmpty());
    EXPECT_TRUE (service.received().empty());
}

TEST_F (CloudSelection, SelectingAProjectTakesItsLatestVersionAndResetsTheTrack)
{
    const struct { const char* name; json versions; const char* expectedVersion; } cases[] = {
        { "two versions", { { "old", version ("2024-01-02T10:00:00Z") }, { "new", version ("2024-03-01T09:00:00Z") } }, "new" },
        { "no versions", json::object(), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        showTrack (p, projectWithVersions (c.versions));
        // Starting from "other" makes p1 a real change.
        p.getStateTree().setProperty ("selectedProjectId", "other", nullptr);
        // The selection copies a text signed-in account into selectedUserAccountId, which is
        // checked below.
        statusOf (p)["userAccountId"] = "acc-9";
        holdPicture (p, "old");
        TriggerRecorder triggers (p.getStateTree());

        p.setSelectedProjectId ("p1");
        drainMessageThread();

        EXPECT_EQ (property (p, "selectedProjectId"), "p1");
        EXPECT_EQ (property (p, "selectedVersionId"), c.expectedVersion);
        EXPECT_EQ (property (p, "selectedTrackId"), "");
        EXPECT_EQ (property (p, "selectedUserAccountId"), "acc-9");
        EXPECT_TRUE (p.pictureImages.empty());
        // The track reset clears the pictures, then its own and the project's general triggers.
        EXPECT_EQ (triggers.describe(), "<general>,pictures,<general>,<general>");
    }
}

// Of the six items only i1 and i2 lead to a download: n1 is a note, x1 has no id, x2's id is a
// number and it has no address, and x3 is not an object. The request count of two shows that none
// of the others was fetched.
TEST_F (CloudSelection, SelectingATrackDownloadsItsPicturesOnly)
{
    const auto a = servePicture ("/files/a.jpg");
    const auto b = servePicture ("/files/b.jpg");
    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems ({
        { "i2", pictureItem ("i2", b) },
        { "i1", pictureItem ("i1", a) },
        { "n1", { { "id", "n1" }, { "type", "note" }, { "url", { { "full", service.baseUrl() + "/files/n1.jpg" } } } } },
        { "x1", { { "type", "picture" }, { "url", { { "full", service.baseUrl() + "/files/x1.jpg" } } } } },
        { "x2", { { "id", 7 }, { "type", "picture" } } },
        { "x3", "not an item" },
    }));
    // Starting from t0 makes t1 a change.
    p.getStateTree().setProperty ("selectedTrackId", "t0", nullptr);
    statusOf (p)["userAccountId"] = "acc-1";
    holdPicture (p, "old");
    TriggerRecorder triggers (p.getStateTree());

    p.setSelectedTrackId ("t1");

    // Cleared (general, "pictures"), the track's pictures queued ("pictures"), then the
    // general trigger, all before the downloads can announce anything.
    EXPECT_TRUE (triggers.describe().startsWith ("<general>,pictures,pictures,<general>")) << triggers.describe();
    EXPECT_EQ (property (p, "selectedTrackId"), "t1");
    EXPECT_EQ (property (p, "selectedUserAccountId"), "acc-1");

    waitForDownloads (p);
    EXPECT_EQ (keysOf (p.pictureImagesHD), (std::vector<juce::String> { "i1", "i2" }));
    EXPECT_EQ (keysOf (p.pictureImages), (std::vector<juce::String> { "i1", "i2" }));
    EXPECT_EQ (service.received ("GET", "/files/a.jpg").size(), 1u);
    EXPECT_EQ (service.received ("GET", "/files/b.jpg").size(), 1u);
    EXPECT_EQ (service.received().size(), 2u);
}

// Only a text account is copied; a number or null empties the property rather than keeping
// "earlier".
TEST_F (CloudSelection, TheSelectionAccountIsTheSignedInAccountWhenItIsText)
{
    const struct { json account; const char* expected; } cases[] = {
        { "acc-1", "acc-1" }, { 42, "" }, { nullptr, "" },
    };

    for (const auto& c : cases)
    {
        VeltrixAudioProcessor p;
        showTrack (p, modelWithItems (json::object()));
        statusOf (p)["userAccountId"] = c.account;
        p.getStateTree().setProperty ("selectedUserAccountId", "earlier", nullptr);

        p.setSelectedTrackId ("t2");
        // The dump in the failure message shows which account's case failed.
        EXPECT_EQ (property (p, "selectedUserAccountId"), c.expected) << c.account.dump();
    }
}

// An empty track id still counts as a change from t1: it clears both picture maps and queues no
// download.
TEST_F (CloudSelection, SelectingTheEmptyTrackClearsWithoutDownloads)
{
    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems ({ { "i1", pictureItem ("i1", service.baseUrl() + "/files/i1.jpg") } }));
    statusOf (p)["userAccountId"] = "acc-3";
    holdPicture (p, "i1");
    TriggerRecorder triggers (p.getStateTree());

    p.setSelectedTrackId ("");
    drainMessageThread();

    EXPECT_EQ (property (p, "selectedTrackId"), "");
    EXPECT_EQ (property (p, "selectedUserAccountId"), "acc-3");
    EXPECT_TRUE (p.pictureImages.empty());
    EXPECT_TRUE (p.pictureImagesHD.empty());
    EXPECT_EQ (p.downloadPool.getNumJobs(), 0);
    EXPECT_EQ (triggers.describe(), "<general>,pictures,<general>");

    // The same id again does nothing at all.
    triggers.all.clear();
    p.setSelectedTrackId ("");
    drainMessageThread();
    EXPECT_TRUE (triggers.all.isEmpty());
}

// Refreshing with the same model prunes the held pictures to the selected track's items: i2, held
// but in no item, loses its images and data URLs, while i1 keeps everything.
TEST_F (CloudSelection, ARefreshedModelDropsPicturesNoLongerInTheTrack)
{
    VeltrixAudioProcessor p;
    const auto model = modelWithItems ({ { "i1", pictureItem ("i1", service.baseUrl() + "/files/i1.jpg") } });
    showTrack (p, model);
    holdPicture (p, "i1");
    holdPicture (p, "i2");
    {
        const juce::ScopedLock sl (p.stateLock());
        p.pictureMetadata["i2"] = PictureMetadata { "2026-01-01T00:00:00Z", "picture", std::nullopt, 0 };
    }
    TriggerRecorder triggers (p.getStateTree());

    p.setProjects (model);
    drainMessageThread();

    EXPECT_EQ (keysOf (p.pictureImages), std::vector<juce::String> { "i1" });
    EXPECT_EQ (keysOf (p.pictureImagesHD), std::vector<juce::String> { "i1" });
    EXPECT_EQ (p.pictureDataUrls.count ("i2"), 0u);
    EXPECT_EQ (p.pictureDataUrlsHD.count ("i2"), 0u);
    EXPECT_EQ (p.pictureMetadata.count ("i2"), 1u);   // records are not this step's concern
    EXPECT_EQ (p.downloadPool.getNumJobs(), 0);        // i1 already has its full-size image
    EXPECT_EQ (triggers.describe(), "<general>,pictures");

    // Letting any downloads run to their end shows that no request went out.
    waitForDownloads (p);
    EXPECT_TRUE (service.received().empty());
}

TEST_F (CloudSelection, LoadingPicturesFollowsModeAndModel)
{
    // Each row gives the mode, the model, whether a track stays selected, whether the held
    // pictures end up cleared, and the triggers expected. In mode 2 the call does nothing. In mode
    // 1, a missing selection, a track absent from the model or a track without items each clear
    // with a general trigger then "pictures". An empty items object drops the held picture with a
    // "pictures" trigger only.
    const struct { const char* name; int mode; json model; bool trackSelected; bool cleared; const char* triggers; } cases[] = {
        { "local mode: nothing at all", 2, modelWithItems (json::object()), true, false, "" },
        { "missing selection clears", 1, modelWithItems (json::object()), false, true, "<general>,pictures" },
        { "track not in the model clears", 1, json { { "projects", json::object() } }, true, true, "<general>,pictures" },
        { "track without items clears", 1, json { { "projects", { { "p1", { { "versions", { { "v1", { { "tracks", { { "t1", { { "id", "t1" } } } } } } } } } } } } } }, true, true, "<general>,pictures" },
        { "empty items drop the held pictures", 1, modelWithItems (json::object()), true, true, "pictures" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrixAudioProcessor p;
        showTrack (p, c.model);
        p.getStateTree().setProperty ("mode", c.mode, nullptr);
        if (! c.trackSelected)
            p.getStateTree().setProperty ("selectedTrackId", "", nullptr);
        // "held" belongs to no item, so whether it survives shows whether the call cleared
        // anything.
        holdPicture (p, "held");
        TriggerRecorder triggers (p.getStateTree());

        p.loadSelectedTrackPictures();
        drainMessageThread();

        EXPECT_EQ (p.pictureImages.empty(), c.cleared);
        EXPECT_EQ (triggers.describe(), c.triggers);
    }
}

// createCopy gives a deep copy, so clearing the selection on it must touch only the copy: its
// track id becomes empty while the live tree keeps t1 and p1.
TEST_F (CloudSelection, ClearSelectionOnACopyLeavesTheLiveTreeAlone)
{
    VeltrixAudioProcessor p;
    // Even with an empty model, showTrack leaves p1 and t1 selected, which the last two checks
    // rely on.
    showTrack (p, json());
    auto copy = p.getStateTree().createCopy();

    p.clearSelection (copy);

    EXPECT_EQ (copy.getProperty ("selectedTrackId").toString(), "");
    EXPECT_EQ (property (p, "selectedTrackId"), "t1");
    EXPECT_EQ (property (p, "selectedProjectId"), "p1");
}
