// Account-mode picture downloads: 20 pictures of 12 megapixels fetched from a
// fake web service over loopback by the download pool's two threads, from the
// first downloadPicture to the last "picturesHD" trigger, next to the same
// per-picture work (decode at the scale the downscaled copy needs, downscale
// to 1134 px, EXIF orientation, JPEG encode at 0.9 into a data URL, the
// full-size picture held as its bytes) done on two plain threads from memory.
// Also the longest wait an audio-like thread had for the state lock while
// another thread held it, which bounds how long any holder kept it (on a busy
// machine it also includes the time the waiting thread was not scheduled).

#include "BenchSupport.h"
#include "core/FullSizePicture.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/HeldDataUrl.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/PictureDecoder.h"
#include "core/VeltrixAudioProcessor.h"
#include "network/PictureFetch.h"
#include "support/FakeWebService.h"
#include "support/TestHome.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace veltrix::bench;

namespace
{
constexpr int pictureCount = 20;
constexpr int runs = 3;

// Counts "picturesHD" triggers and notes when the last expected one arrived.
struct HDTriggerCounter : juce::ValueTree::Listener
{
    explicit HDTriggerCounter (juce::ValueTree& t) : tree (t) { tree.addListener (this); }
    ~HDTriggerCounter() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        if (id.toString() == "trigger" && t.getProperty (id).toString() == "picturesHD")
            if (++count == pictureCount)
                lastAt = std::chrono::steady_clock::now();
    }

    juce::ValueTree& tree;
    int count = 0;
    std::chrono::steady_clock::time_point lastAt;
};

// The job's work on one picture's bytes, without network, locks or triggers.
// What the processor keeps is kept: the downscaled picture's data URL and the
// full-size picture's, held as a copy of the downloaded bytes (its Base64 text
// is written only when the page asks for it); the decoded pictures go at once,
// as the job drops them.
struct Processed
{
    FullSizePicture full, downscaled;
    juce::String dataUrl;
};

// The same steps as the job: decoded at the smallest scale that covers the
// downscaled size, downscaled to the size of the whole picture turned upright
// and downscaled, then turned.
Processed processAlone (const juce::MemoryBlock& bytes)
{
    Processed result;
    const auto decoded = decodePictureCovering (bytes.getData(), bytes.getSize(), 1134);
    const int orientation = readExifOrientation (bytes.getData(), bytes.getSize());
    const bool sidesSwap = orientation >= 5 && orientation <= 8;
    const int uprightWidth = sidesSwap ? decoded.fullHeight : decoded.fullWidth;
    const int uprightHeight = sidesSwap ? decoded.fullWidth : decoded.fullHeight;
    const auto fullDataUrl = HeldDataUrl::ofJpegBytes (bytes);
    const auto kept = sizeWithinMaxDimension (uprightWidth, uprightHeight, 1134);
    auto downscaled = sidesSwap ? resizeToSize (decoded.image, kept.y, kept.x) : resizeToSize (decoded.image, kept.x, kept.y);
    if (orientation > 1)
        downscaled = applyExifOrientation (downscaled, orientation);
    result.dataUrl = VeltrixAudioProcessor::encodeJpegDataUrl (downscaled, 0.9f);
    result.full = FullSizePicture::encoded (fullDataUrl, orientation, uprightWidth, uprightHeight);
    result.downscaled = FullSizePicture::encoded (result.dataUrl, 1, downscaled.getWidth(), downscaled.getHeight());
    if (result.dataUrl.isEmpty() || fullDataUrl.isEmpty())
        std::fprintf (stderr, "processing failed\n");
    return result;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("download");

    // Four different 12-megapixel photos, each served under five addresses.
    std::vector<juce::MemoryBlock> photos;
    for (int i = 0; i < 4; ++i)
    {
        auto image = makePhotoLikeImage (4032, 3024);
        juce::Graphics g (image);
        g.setColour (juce::Colour::fromHSV ((float) i / 4.0f, 0.8f, 0.8f, 1.0f));
        g.fillEllipse ((float) (400 + i * 700), 600.0f, 900.0f, 1400.0f);
        photos.push_back (encodeJpeg (image, 0.92f));
    }

    veltrix::test::FakeWebService service;
    veltrix::test::ScopedWebServiceBase base (service.baseUrl());
    auto items = nlohmann::json::object();
    std::vector<const juce::MemoryBlock*> order;
    for (int i = 0; i < pictureCount; ++i)
    {
        const auto id = "pic" + std::to_string (i);
        const auto& bytes = photos[(std::size_t) i % photos.size()];
        order.push_back (&bytes);
        service.answer ("GET", "/files/" + id + ".jpg", 200,
                        std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), "image/jpeg");
        items[id] = { { "id", id }, { "type", "picture" }, { "url", { { "full", service.baseUrl() + "/files/" + id + ".jpg" } } } };
    }
    const nlohmann::json model { { "projects", { { "p1", { { "versions", { { "v1", { { "tracks", { { "t1", { { "items", items } } } } } } } } } } } } } };

    std::vector<double> downloadTimes;
    double longestWaitMs = 0.0;
    for (int run = 0; run < runs; ++run)
    {
        VeltrixAudioProcessor processor;
        {
            const juce::ScopedLock sl (processor.stateLock());
            auto& tree = processor.getStateTree();
            tree.setProperty ("mode", 1, nullptr);
            tree.setProperty ("selectedProjectId", "p1", nullptr);
            tree.setProperty ("selectedVersionId", "v1", nullptr);
            tree.setProperty ("selectedTrackId", "t1", nullptr);
            processor.projectsDocument = model;
        }
        HDTriggerCounter counter (processor.getStateTree());

        std::atomic<bool> running { true };
        std::atomic<double> runLongestWait { 0.0 };
        std::thread audio ([&]
        {
            while (running)
            {
                // Only waits caused by a holder count: an uncontended take
                // is no wait, whatever the scheduler does meanwhile.
                if (processor.stateLock().tryEnter())
                {
                    processor.stateLock().exit();
                }
                else
                {
                    const auto start = std::chrono::steady_clock::now();
                    {
                        const juce::ScopedLock sl (processor.stateLock());
                    }
                    const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                    if (waited > runLongestWait)
                        runLongestWait = waited;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pictureCount; ++i)
            processor.downloadPicture ("pic" + juce::String (i));
        const bool done = veltrix::test::runMessageLoopUntil ([&] { return counter.count >= pictureCount; }, 300000);
        running = false;
        audio.join();

        if (! done)
        {
            std::fprintf (stderr, "run %d: only %d of %d pictures arrived\n", run, counter.count, pictureCount);
            home.deleteRecursively();
            return 1;
        }
        downloadTimes.push_back (std::chrono::duration<double, std::milli> (counter.lastAt - start).count());
        longestWaitMs = std::max (longestWaitMs, runLongestWait.load());
    }
    std::sort (downloadTimes.begin(), downloadTimes.end());
    const double downloadMs = downloadTimes[downloadTimes.size() / 2];

    const auto aloneMs = medianMs (runs, [&]
    {
        std::atomic<int> next { 0 };
        std::vector<Processed> kept ((std::size_t) pictureCount);
        const auto worker = [&]
        {
            for (int i; (i = next++) < pictureCount;)
                kept[(std::size_t) i] = processAlone (*order[(std::size_t) i]);
        };
        std::thread a (worker), b (worker);
        a.join();
        b.join();
    });

    // The transfer alone: the same 20 fetches on two threads, bytes only.
    const auto fetchMs = medianMs (runs, [&]
    {
        std::atomic<int> next { 0 };
        const auto worker = [&]
        {
            for (int i; (i = next++) < pictureCount;)
                if (! fetchPictureBytes (juce::URL (juce::String (service.baseUrl()) + "/files/pic" + juce::String (i) + ".jpg"), {}))
                    std::fprintf (stderr, "fetch failed\n");
        };
        std::thread a (worker), b (worker);
        a.join();
        b.join();
    });

    double totalMb = 0;
    for (const auto* bytes : order)
        totalMb += (double) bytes->getSize() / 1e6;

    std::printf ("input: %d JPEGs of 4032x3024, %.1f MB in all, served over loopback\n", pictureCount, totalMb);
    std::printf ("download pool (2 threads), first downloadPicture to last \"picturesHD\": %.0f ms (median of %d)\n", downloadMs, runs);
    std::printf ("same decode/orient/downscale/encode/data URL work on 2 plain threads: %.0f ms (median of %d)\n", aloneMs, runs);
    std::printf ("the 20 fetches alone on 2 threads (bytes only): %.0f ms (median of %d)\n", fetchMs, runs);
    std::printf ("ratio: %.2f (target at most 1.2)\n", downloadMs / aloneMs);
    std::printf ("longest wait for the state lock on an audio-like thread, when another thread held it: %.3f ms (target under 1 ms)\n", longestWaitMs);
    home.deleteRecursively();
    return 0;
}
