// Account-mode picture downloads: 20 pictures of 12 megapixels fetched from a
// fake web service over loopback by the download pool's two threads, from the
// first downloadPicture to the last "picturesHD" trigger, next to the same
// per-picture work (decode, EXIF orientation, downscale to 1134 px, JPEG
// encode at 0.9, full-size data URL) done on two plain threads from memory.
// Also the longest wait an audio-like thread had for the state lock while
// another thread held it, which bounds how long any holder kept it (on a busy
// machine it also includes the time the waiting thread was not scheduled).

#include "BenchSupport.h"
#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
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
// What the processor keeps is kept: the downscaled picture and both data URLs;
// the decoded full-size picture goes at once, as the job drops it.
struct Processed
{
    juce::Image downscaled;
    juce::String fullDataUrl, dataUrl;
};

Processed processAlone (const juce::MemoryBlock& bytes)
{
    Processed result;
    auto full = decodePicture (bytes.getData(), bytes.getSize());
    if (const int orientation = readExifOrientation (bytes.getData(), bytes.getSize()); orientation > 1)
        full = applyExifOrientation (full, orientation);
    result.fullDataUrl = makeJpegDataUrl (bytes.getData(), bytes.getSize());
    result.downscaled = resizeToMaxDimension (full, 1134);
    full = {};
    result.dataUrl = VeltrixAudioProcessor::encodeJpegDataUrl (result.downscaled, 0.9f);
    if (result.dataUrl.isEmpty() || result.fullDataUrl.isEmpty())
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
