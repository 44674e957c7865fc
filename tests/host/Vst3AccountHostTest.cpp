/*
 * Runs the built VST3 module in JUCE's hosting layer against a local fake web service. Each test
 * scripts the service's answers, sets the service base to the fake's URL and stores a user token,
 * then loads an instance, restores a selection and prepares it. It then waits on the requests the
 * fake records and inspects them. The first test follows the token through sign-in, the projects
 * fetch and the timer's check, then a refused token. The second checks which item files are
 * downloaded and what the host's next save carries.
 */
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <map>
#include <optional>

#include "host/AccountHost.h"
#include "host/SavedHostState.h"
#include "support/FakeWebService.h"
#include "support/ImageFixtures.h"
#include "support/StateBlob.h"
#include "support/TestHome.h"

using veltrix::test::accountModeSelection;
using veltrix::test::answerSignedInUser;
using veltrix::test::FakeWebService;
using veltrix::test::ScopedWebServiceBase;
using veltrix::test::storedSetting;
using veltrix::test::storeUserToken;

namespace
{
// Returns null without a failure when the bundle yields other than exactly one plug-in type; a
// failed creation records a failure with JUCE's error text and still returns the null.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    // Static, so one format object serves every call in both tests.
    static juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VELTRIX_VST3_BUNDLE);
    if (found.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

} // namespace

// The whole road through the built module: a stored token signs in at
// construction, a restored account-mode selection and the first prepare fetch
// the projects, the 30-second timer checks the service; a refused token is forgotten.
TEST (Vst3Account, StoredTokenAndRestoredSelectionReachTheServiceThroughTheHost)
{
    FakeWebService service;
    ScopedWebServiceBase base (service.baseUrl());
    answerSignedInUser (service);
    // One project p1 with version v1 titled Mix and one track t1 with no items, matching the
    // selection restored below.
    service.answer ("GET", "/api/v1/projects", 200,
                    R"({"projects":{"p1":{"id":"p1","title":"Album","versions":{"v1":{"id":"v1","title":"Mix","inserted_at":"2026-01-01T00:00:00","tracks":{"t1":{"id":"t1","title":"Vocals","items":{}}}}}}}})");
    ASSERT_TRUE (storeUserToken ("host-token"));

    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);

    // Handed over as the raw plug-in blob here, while the second test wraps it first with
    // wrapForHost.
    const auto blob = accountModeSelection ("v1", "Mix");
    instance->setStateInformation (blob.getData(), (int) blob.getSize());
    instance->prepareToPlay (48000.0, 256);

    EXPECT_TRUE (service.waitFor ("GET", "/api/v1/me", 1, 20000));
    EXPECT_TRUE (service.waitFor ("GET", "/api/v1/projects", 1, 20000));
    // The timer's first tick comes 30 s after construction.
    EXPECT_TRUE (service.waitFor ("GET", "/", 1, 60000));

    // Only the first request recorded for each target is checked for the bearer header.
    for (const auto* target : { "/", "/api/v1/me", "/api/v1/projects" })
    {
        const auto received = service.received ("GET", target);
        ASSERT_FALSE (received.empty()) << target;
        EXPECT_EQ (received.front().header ("Authorization"), "Bearer host-token") << target;
    }
    // A successful sign-in leaves the token stored.
    EXPECT_EQ (storedSetting ("userToken"), "host-token");

    instance->releaseResources();
    instance.reset();

    // The service refuses the token: the next instance signs out and forgets it.
    service.forget();
    // The new instance gets no restored state and no prepare, so the stored token alone drives the
    // sign-in that now meets a 401.
    service.answer ("GET", "/api/v1/me", 401, R"({"error":"unauthorized"})");
    auto refused = loadPlugin();
    ASSERT_NE (refused, nullptr);

    EXPECT_TRUE (service.waitFor ("GET", "/api/v1/me", 1, 20000));
    // Pumps the message loop for up to 20 s until the stored token reads empty; a failure prints
    // what is still stored.
    EXPECT_TRUE (veltrix::test::runMessageLoopUntil ([] { return storedSetting ("userToken") == ""; }, 20000)) << storedSetting ("userToken");
    refused.reset();
}

using veltrix::test::SavedState;
using veltrix::test::savedStateOf;
using veltrix::test::wrapForHost;

// A stored token and a restored selection of a track: the projects sync hands
// the model over, the track's two pictures are downloaded (its note item is
// not), and the host's next save carries both pictures.
TEST (Vst3Account, TheSelectedTracksPicturesAreDownloadedAndSavedWithTheHostProject)
{
    FakeWebService service;
    ScopedWebServiceBase base (service.baseUrl());
    const auto jpeg = veltrix::test::encodeJpeg (veltrix::test::makeQuadrantImage (640, 480));
    const auto png = veltrix::test::encodePng (veltrix::test::makeQuadrantImage (200, 100));
    answerSignedInUser (service);
    service.answer ("GET", "/files/i1.jpg", 200, std::string (jpeg.begin(), jpeg.end()), "image/jpeg");
    service.answer ("GET", "/files/i2.png", 200, std::string (png.begin(), png.end()), "image/png");
    // n1.jpg is answered as well, so a request for it would succeed and be recorded; the check
    // near the end finds none.
    service.answer ("GET", "/files/n1.jpg", 200, std::string (jpeg.begin(), jpeg.end()), "image/jpeg");

    const auto files = service.baseUrl() + "/files/";
    // Two picture items at positions 0 and 1 and a note item at position 2, each with a full URL
    // under the fake's /files/ path.
    const auto items = "{\"i1\":{\"id\":\"i1\",\"type\":\"picture\",\"position\":0,\"url\":{\"full\":\"" + files + "i1.jpg\"}},"
                       "\"i2\":{\"id\":\"i2\",\"type\":\"picture\",\"position\":1,\"url\":{\"full\":\"" + files + "i2.png\"}},"
                       "\"n1\":{\"id\":\"n1\",\"type\":\"note\",\"position\":2,\"url\":{\"full\":\"" + files + "n1.jpg\"}}}";
    service.answer ("GET", "/api/v1/projects", 200,
                    R"({"projects":{"p1":{"id":"p1","title":"Album","versions":{"v1":{"id":"v1","title":"Mix","inserted_at":"2026-01-01T00:00:00","tracks":{"t1":{"id":"t1","title":"Vocals","items":)"
                        + items + "}}}}}}}");
    ASSERT_TRUE (storeUserToken ("host-token"));

    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);

    const auto blob = accountModeSelection ("v1", "Mix");
    const auto hostState = wrapForHost (blob);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    instance->prepareToPlay (48000.0, 256);

    EXPECT_TRUE (service.waitFor ("GET", "/files/i1.jpg", 1, 30000));
    EXPECT_TRUE (service.waitFor ("GET", "/files/i2.png", 1, 30000));

    std::optional<SavedState> saved;
    // Downloads finish after prepareToPlay returns, so the save is taken again on each pass for up
    // to 30 s until it holds two pictures.
    EXPECT_TRUE (veltrix::test::runMessageLoopUntil ([&]
    {
        saved = savedStateOf (*instance);
        return saved.has_value() && saved->pictures.size() == 2;
    }, 30000));

    ASSERT_TRUE (saved.has_value());
    ASSERT_EQ (saved->pictures.size(), 2u);
    EXPECT_EQ (saved->pictures.count ("i1"), 1u);
    EXPECT_EQ (saved->pictures.count ("i2"), 1u);
    for (const auto& [id, bytes] : saved->pictures)
        EXPECT_EQ (bytes.substr (0, 3), std::string ("\xff\xd8\xff")) << id;   // the downscaled copies, as JPEG
    EXPECT_NE (saved->json.find ("\"n1\""), std::string::npos);                // the project, note item included, rides along
    EXPECT_TRUE (service.received ("GET", "/files/n1.jpg").empty());
    // Picture downloads must carry no Authorization header, unlike the API requests checked in the
    // first test.
    for (const auto* target : { "/files/i1.jpg", "/files/i2.png" })
        for (const auto& r : service.received ("GET", target))
            EXPECT_FALSE (r.hasHeader ("Authorization")) << target;

    instance->releaseResources();
    instance.reset();
}
