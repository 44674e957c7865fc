/*
 * Tests the picture download path of VeltrixAudioProcessor against the fixture's local web
 * service, and against files on disk. Each test serves bytes at a path, shows a track whose
 * picture item points there, and calls downloadPicture. It then checks four maps: full-size images
 * and data URLs, and downscaled images and data URLs. It also checks the state-tree triggers, the
 * host listener and the service's request log. The last test calls fetchPictureBytes and
 * readPictureFile directly to check the body size cap on both the network and the disk path.
 */
#include "support/CloudFixture.h"
#include "support/TriggerRecorder.h"

#include "network/PictureFetch.h"

#include <future>

#include <sys/stat.h>

using namespace veltrix::test;
using nlohmann::json;

namespace
{
struct PictureDownloader : WebServiceFixture
{
    // Serves the bytes under the path; returns the full address.
    std::string serve (const std::string& path, const Bytes& bytes, const char* type = "image/jpeg")
    {
        service.answer ("GET", path, 200, asString (bytes), type);
        // The returned address is the service base plus the path, so showPicture can hand it
        // straight to the picture item.
        return service.baseUrl() + path;
    }

    // A processor in account mode showing a track whose one picture "i1" lies at the address.
    void showPicture (VeltrixAudioProcessor& p, const std::string& address)
    {
        showTrack (p, modelWithItems ({ { "i1", pictureItem ("i1", address) } }));
    }

    // The checks after this call rely on waitForDownloads having let the queued job finish and
    // store its results.
    void download (VeltrixAudioProcessor& p, const juce::String& id = "i1")
    {
        p.downloadPicture (id);
        waitForDownloads (p);
    }
};

// x and y are fractions of the size, so the same call works on any picture; 0.25 on a 40 wide
// image reads column 10.
juce::Colour colourAt (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) (x * (float) image.getWidth()), (int) (y * (float) image.getHeight()));
}

// Each channel may differ by less than 40, which allows for the colour loss of JPEG encoding.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 40 && std::abs (a.getGreen() - b.getGreen()) < 40
        && std::abs (a.getBlue() - b.getBlue()) < 40;
}

// Checks for the JPEG start-of-image marker FF D8 FF and requires at least four bytes.
bool isJpeg (const Bytes& b) { return b.size() > 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }
} // namespace

//==============================================================================
TEST_F (PictureDownloader, APngKeepsItsBytesBehindTheJpegHeader)
{
    // The full-size data URL keeps the PNG bytes unchanged under an image/jpeg prefix, which is
    // what the expectation at the next checks spells out.
    const auto png = encodePng (makeQuadrantImage (300, 200));
    VeltrixAudioProcessor p;
    // A token is set only so the end of the test can show it is not forwarded to the file host.
    p.setAuthorizationHeader ("Bearer secret-token");
    showPicture (p, serve ("/files/i1.png", png, "image/png"));
    HostDisplayListener host;
    p.addListener (&host);
    TriggerRecorder triggers (p.getStateTree());

    download (p);
    p.removeListener (&host);

    EXPECT_EQ (p.pictureDataUrlsHD["i1"].toString(), "data:image/jpeg;base64," + base64Of (png));
    // Held as the downloaded bytes, not as their text; the full-size picture shares them.
    ASSERT_TRUE (p.pictureDataUrlsHD["i1"].isHeldAsBytes());
    EXPECT_EQ (p.pictureDataUrlsHD["i1"].getHeldBytes()->size(), png.size());
    EXPECT_TRUE (p.pictureImagesHD["i1"].getDataUrl().sharesStorageWith (p.pictureDataUrlsHD["i1"]));
    // Unlike the full-size URL, the downscaled data URL is a new JPEG encoding, checked by its
    // leading marker bytes.
    EXPECT_TRUE (isJpeg (bytesOfDataUrl (p.pictureDataUrls["i1"])));
    EXPECT_EQ (p.pictureImages["i1"].getWidth(), 300);   // below the limit: not scaled
    EXPECT_EQ (p.pictureImages["i1"].getHeight(), 200);
    // The downscaled picture is held as its data URL and decoded when asked for.
    EXPECT_TRUE (p.pictureImages["i1"].isEncoded());
    EXPECT_EQ (p.pictureImages["i1"].getDataUrl(), p.pictureDataUrls["i1"]);
    EXPECT_EQ (p.pictureImages["i1"].getImage().getBounds(), juce::Rectangle<int> (300, 200));
    EXPECT_EQ (p.pictureImagesHD["i1"].getWidth(), 300);
    EXPECT_EQ (triggers.count ("pictures"), 1);
    EXPECT_EQ (triggers.count ("picturesHD"), 1);
    // A finished download reaches the host exactly once.
    EXPECT_EQ (host.stateChanges.load(), 1);

    // The file host never sees the user's token.
    const auto requests = service.received ("GET", "/files/i1.png");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_FALSE (requests.front().hasHeader ("Authorization"));
}

TEST_F (PictureDownloader, AJpegWithOrientationSixIsStoredUpright)
{
    // Stored sideways: 80 wide, 40 high; upright it is 40 wide, 80 high.
    const auto jpeg = makeJpegWithOrientation (makeQuadrantImage (80, 40), 6, true);
    VeltrixAudioProcessor p;
    showPicture (p, serve ("/files/i1.jpg", jpeg));

    download (p);

    // Both pictures are held as their bytes and turned upright when decoded.
    for (const auto& image : { p.pictureImagesHD.at ("i1").getImage(), p.pictureImages.at ("i1").getImage() })
    {
        ASSERT_EQ (image.getWidth(), 40);
        ASSERT_EQ (image.getHeight(), 80);
        // Turned clockwise: the stored bottom-left (blue) is now top-left, top-left (red) top-right.
        EXPECT_TRUE (near (colourAt (image, 0.25f, 0.25f), juce::Colours::blue));
        EXPECT_TRUE (near (colourAt (image, 0.75f, 0.25f), juce::Colours::red));
        // The bottom-right of the upright picture came from the stored top-right quadrant; the
        // literal is opaque full green in ARGB.
        EXPECT_TRUE (near (colourAt (image, 0.75f, 0.75f), juce::Colour (0xff00ff00)));
    }
    // The full-size URL keeps the original bytes, orientation tag included; turning upright
    // happens only when decoding.
    EXPECT_EQ (bytesOfDataUrl (p.pictureDataUrlsHD["i1"].toString()), jpeg);
}

TEST_F (PictureDownloader, APictureWhoseDownscaledImageIsHeldGetsItsFullSizeOnly)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (120, 90));
    VeltrixAudioProcessor p;
    showPicture (p, serve ("/files/i1.jpg", jpeg));
    // Seeds the downscaled maps as if restored from saved state; the download must leave them
    // alone and fill in only the full-size picture.
    const juce::Image restored (juce::Image::RGB, 12, 9, true);
    p.pictureImages["i1"] = restored;
    p.pictureDataUrls["i1"] = "data:image/jpeg;base64,restored";
    TriggerRecorder triggers (p.getStateTree());

    download (p);

    EXPECT_EQ (p.pictureImages["i1"], restored);
    EXPECT_EQ (p.pictureDataUrls["i1"], "data:image/jpeg;base64,restored");
    EXPECT_EQ (p.pictureImagesHD["i1"].getWidth(), 120);
    EXPECT_EQ (p.pictureDataUrlsHD["i1"].toString(), "data:image/jpeg;base64," + base64Of (jpeg));
    // No "pictures" trigger, because the downscaled maps did not change.
    EXPECT_EQ (triggers.count ("pictures"), 0);
    EXPECT_EQ (triggers.count ("picturesHD"), 1);
}

TEST_F (PictureDownloader, TheDownscaleLimitComesFromTheSettings)
{
    // The limit is read as text from the settings. "100px" counts as 100. "5000" exceeds 300, so
    // the picture stays 300 wide. For a limit of 100, the 300 by 200 picture is brought to 100
    // wide. Zero, negative and non-numeric limits skip the downscaled copy.
    const struct { const char* limit; int expectedWidth; } cases[] = {
        { "100", 100 }, { "100px", 100 }, { "5000", 300 },
        { "0", 0 }, { "-3", 0 }, { "none", 0 },   // 0: no downscaled copy, the full-size maps alone
    };
    const auto jpeg = encodeJpeg (makeQuadrantImage (300, 200));
    // One served address is reused; each case gets a fresh processor, so no picture is already
    // held.
    const auto address = serve ("/files/i1.jpg", jpeg);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.limit);
        VeltrixAudioProcessor p;
        p.setSetting ("resizeMaxDimensionCloud", c.limit);
        showPicture (p, address);
        TriggerRecorder triggers (p.getStateTree());

        download (p);

        ASSERT_EQ (p.pictureImagesHD.count ("i1"), 1u);
        EXPECT_EQ (p.pictureImagesHD["i1"].getWidth(), 300);
        // With no downscaled copy, the downscaled maps stay empty, but the full-size maps and
        // their trigger are still expected.
        if (c.expectedWidth == 0)
        {
            EXPECT_TRUE (p.pictureImages.empty());
            EXPECT_TRUE (p.pictureDataUrls.empty());
            EXPECT_EQ (triggers.count ("pictures"), 0);
        }
        else
        {
            EXPECT_EQ (p.pictureImages["i1"].getWidth(), c.expectedWidth);
            EXPECT_EQ (triggers.count ("pictures"), 1);
        }
        EXPECT_EQ (triggers.count ("picturesHD"), 1);
    }
}

TEST_F (PictureDownloader, OneJobPerPictureWhileQueuedOrRunning)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (40, 30));
    std::promise<void> release;
    auto released = release.get_future().share();
    // The handler blocks until release is set, which keeps the job running while the duplicate
    // calls are made.
    service.on ("GET", "/files/i1.jpg", [&] (const httplib::Request&, httplib::Response& response)
    {
        released.wait();
        response.set_content (asString (jpeg), "image/jpeg");
    });

    VeltrixAudioProcessor p;
    showPicture (p, service.baseUrl() + "/files/i1.jpg");

    p.downloadPicture ("i1");
    p.downloadPicture ("i1");
    // The second call while the first is still queued adds no job.
    EXPECT_EQ (p.downloadPool.getNumJobs(), 1);
    // Waiting for the request to arrive ensures the job has moved from queued to running before
    // the third call.
    ASSERT_TRUE (service.waitFor ("GET", "/files/i1.jpg"));
    p.downloadPicture ("i1");   // running now: still one
    EXPECT_EQ (p.downloadPool.getNumJobs(), 1);

    // Letting the handler answer ends the job; without it, waitForDownloads would never return.
    release.set_value();
    waitForDownloads (p);
    ASSERT_EQ (p.pictureImagesHD.count ("i1"), 1u);

    // A picture held already is not fetched again: the page that asks for it
    // lacks it (it opened after the download), so the full-size pictures are
    // announced again.
    TriggerRecorder triggers (p.getStateTree());
    // A picture already held starts no job and makes no request, but re-announces picturesHD for a
    // page that opened later.
    p.downloadPicture ("i1");
    EXPECT_EQ (p.downloadPool.getNumJobs(), 0);
    EXPECT_EQ (triggers.describe(), "picturesHD");
    waitForDownloads (p);
    EXPECT_EQ (service.received ("GET", "/files/i1.jpg").size(), 1u);
}

TEST_F (PictureDownloader, TheAddressIsRequestedExactlyAsGiven)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (40, 30));
    // Escaped characters and an empty parameter must reach the server unchanged; the request log
    // is matched on this exact target.
    const std::string target = "/files/i1.jpg?sig=a%2Fb+c%3D&expires=1&empty=";
    VeltrixAudioProcessor p;
    showPicture (p, serve (target, jpeg));

    download (p);

    EXPECT_EQ (service.received ("GET", target).size(), 1u);
    EXPECT_EQ (p.pictureImagesHD.count ("i1"), 1u);
}

TEST_F (PictureDownloader, ALocalFileAddressIsReadFromDisk)
{
    const auto png = encodePng (makeQuadrantImage (50, 40));
    // The space and '#' in the name are escaped by juce::URL, so reading succeeds only if the
    // address is turned back into this path.
    const auto file = temporaryHome().getChildFile ("pictures dir/picture #1.png");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (png.data(), png.size()));

    VeltrixAudioProcessor p;
    showPicture (p, juce::URL (file).toString (false).toStdString());

    download (p);

    EXPECT_EQ (p.pictureDataUrlsHD["i1"].toString(), "data:image/jpeg;base64," + base64Of (png));
    EXPECT_EQ (p.pictureImages["i1"].getWidth(), 50);
}

TEST_F (PictureDownloader, FailuresEndQuietly)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (40, 30));
    service.answer ("GET", "/files/error.jpg", 404, "<html><body>Not found</body></html>", "text/html");
    service.answer ("GET", "/files/ok.jpg", 200, asString (jpeg), "image/jpeg");
    const auto base = service.baseUrl();

    // A FIFO that nothing ever writes to: opening it for reading the usual way
    // waits for a writer for ever.
    const auto fifo = temporaryHome().getChildFile ("never-written.jpg");
    // Fails the test if the FIFO cannot be created, since the case below depends on it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fifoAddress = juce::URL (fifo).toString (false).toStdString();
    const auto folderAddress = juce::URL (temporaryHome()).toString (false).toStdString();

    // Every case must end with all maps empty, no trigger and no toast. The last few cases have a
    // valid address, but the item is wrong or the mode excludes it.
    const struct { const char* name; json items; const char* id; bool localMode; } cases[] = {
        { "an HTTP error page", { { "i1", pictureItem ("i1", base + "/files/error.jpg") } }, "i1", false },
        { "no such file", { { "i1", pictureItem ("i1", "file:///nonexistent/veltrix/i1.jpg") } }, "i1", false },
        { "a FIFO", { { "i1", pictureItem ("i1", fifoAddress) } }, "i1", false },
        { "a folder", { { "i1", pictureItem ("i1", folderAddress) } }, "i1", false },
        { "a scheme that is not fetched", { { "i1", pictureItem ("i1", "ftp://127.0.0.1/i1.jpg") } }, "i1", false },
        { "no server", { { "i1", pictureItem ("i1", "http://127.0.0.1:1/i1.jpg") } }, "i1", false },
        { "not a picture item", { { "i1", { { "type", "note" }, { "url", { { "full", base + "/files/ok.jpg" } } } } } }, "i1", false },
        { "not in the track", { { "i2", pictureItem ("i2", base + "/files/ok.jpg") } }, "i1", false },
        { "address not text", { { "i1", { { "type", "picture" }, { "url", { { "full", 5 } } } } } }, "i1", false },
        { "no address", { { "i1", { { "type", "picture" } } } }, "i1", false },
        { "local mode has no selection", { { "i1", pictureItem ("i1", base + "/files/ok.jpg") } }, "i1", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the request log, so the final check counts only this case's requests.
        service.forget();
        VeltrixAudioProcessor p;
        showTrack (p, modelWithItems (c.items));
        if (c.localMode)
        {
            // Sets the tree's mode property to 2 and clears the selection, giving the case named
            // "local mode has no selection".
            p.getStateTree().setProperty ("mode", 2, nullptr);
            p.clearSelection (p.getStateTree());
        }
        TriggerRecorder triggers (p.getStateTree());

        download (p, c.id);

        EXPECT_TRUE (p.pictureImages.empty());
        EXPECT_TRUE (p.pictureImagesHD.empty());
        EXPECT_TRUE (p.pictureDataUrlsHD.empty());
        EXPECT_TRUE (triggers.all.isEmpty());
        EXPECT_TRUE (p.takeToasts().empty());
        // Shows that items rejected before fetching never cause a request to the valid address.
        EXPECT_TRUE (service.received ("GET", "/files/ok.jpg").empty());
    }
}

TEST_F (PictureDownloader, BodiesAboveTheCapAreNoPicture)
{
    // Bodies of exactly maxPictureBodyBytes must pass, and one byte more must fail.
    const std::string large (maxPictureBodyBytes + 1, 'x');
    const std::string atCap (maxPictureBodyBytes, 'y');
    service.answer ("GET", "/large", 200, large, "application/octet-stream");
    service.answer ("GET", "/cap", 200, atCap, "application/octet-stream");
    // The chunked route announces no length, so the cap has to be enforced while reading rather
    // than from a header.
    service.on ("GET", "/large-chunked", [&] (const httplib::Request&, httplib::Response& response)
    {
        // No length announced: the cap applies while reading.
        response.set_chunked_content_provider ("application/octet-stream", [&] (size_t offset, httplib::DataSink& sink)
        {
            if (offset >= large.size())
            {
                sink.done();
                return true;
            }
            // Sends at most 1 << 20 = 1,048,576 bytes per call; returning sink.write's result ends
            // the provider if the reader stops taking data.
            const auto n = std::min<size_t> (1 << 20, large.size() - offset);
            return sink.write (large.data() + offset, n);
        });
    });

    EXPECT_FALSE (fetchPictureBytes (juce::URL (service.baseUrl() + "/large"), {}).has_value());
    EXPECT_FALSE (fetchPictureBytes (juce::URL (service.baseUrl() + "/large-chunked"), {}).has_value());
    const auto fits = fetchPictureBytes (juce::URL (service.baseUrl() + "/cap"), {});
    ASSERT_TRUE (fits.has_value());
    EXPECT_EQ (fits->size(), maxPictureBodyBytes);

    // The same one-over-cap body written to disk checks that readPictureFile applies the cap as
    // well.
    const auto file = temporaryHome().getChildFile ("large.bin");
    ASSERT_TRUE (file.replaceWithData (large.data(), large.size()));
    EXPECT_FALSE (readPictureFile (file).has_value());
    // Removes the oversized file so it does not remain in the test home.
    file.deleteFile();
}
