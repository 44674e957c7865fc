// Picture intake: addLocalPicture of a 12-megapixel JPEG data URL with the
// default settings (saved as a file, turned upright, downscaled to 2268 px,
// re-encoded at quality 0.9), next to libvips doing the same job in process
// (its thumbnail call from the C library, on the same bytes in memory), and
// ImageMagick and vipsthumbnail on the same file as commands (whose times
// include starting the program; that start alone is shown too). Also the
// longest time the audio thread had to wait for the state lock while pictures
// were added. A peer that fails or writes no right-sized picture gets no figure.
//
// The in-process figures are taken in rounds: after warm-up rounds, each round
// runs every peer once, in an order that turns from round to round, so a slow
// spell of the machine falls on all of them alike. Each prints its median and
// spread (fastest, quartiles, slowest); the ratio is given as median over
// median and as the median (and range) of the rounds' own ratios. libvips does
// the intake's work: on one thread for its pixels, as the intake (its default
// of several threads is shown beside it), quality 90 with 4:2:0 chroma
// subsampling and optimised Huffman tables, as the intake writes. Two inputs:
// a landscape picture without an Exif orientation, and a phone's portrait one
// (orientation 6), which both turn upright.
//
// Usage: veltrix_bench_intake [rounds=15]
//        veltrix_bench_intake --intake-only N   (N intakes of the portrait
//        picture and nothing else, for a profiler)

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/PictureDecoder.h"
#include "support/ImageFixtures.h"

#if VELTRIX_BENCH_HAVE_VIPS
 #include <vips/vips.h>
#endif

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

using namespace veltrix::bench;

namespace
{
constexpr int longestSide = 2268;

// Whether the file holds a picture whose longest side is longestSide.
bool isRightSizedPicture (const juce::File& file)
{
    const auto image = juce::ImageFileFormat::loadFrom (file);
    return image.isValid() && std::max (image.getWidth(), image.getHeight()) == longestSide;
}

// Median milliseconds of the runs, or nothing when any run failed: its exit
// status was not 0, or it left no right-sized picture in `output`.
std::optional<double> runCommandMs (int runs, const juce::String& command, const juce::File& output)
{
    bool failed = false;
    const auto ms = medianMs (runs, [&]
    {
        if (failed)
            return;

        output.deleteFile();
        const int status = std::system (command.toRawUTF8());

        if (status == -1 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            std::fprintf (stderr, "command failed (status %d): %s\n", status, command.toRawUTF8());
            failed = true;
        }
    });

    if (! failed && ! isRightSizedPicture (output))
    {
        std::fprintf (stderr, "command wrote no %d px picture: %s\n", longestSide, command.toRawUTF8());
        failed = true;
    }

    return failed ? std::nullopt : std::optional<double> (ms);
}

bool haveProgram (const char* name)
{
    return std::system ((juce::String ("command -v ") + name + " >/dev/null 2>&1").toRawUTF8()) == 0;
}

void printPeer (const char* name, std::optional<double> ms, double intakeMs)
{
    if (ms.has_value())
        std::printf ("%-46s %7.1f ms; ratio addLocalPicture / this: %.2f\n", name, *ms, intakeMs / *ms);
    else
        std::printf ("%-46s failed, no figure\n", name);
}

// The q-quantile of sorted values (nearest rank).
double quantile (std::vector<double> values, double q)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::lround (q * (double) (values.size() - 1));
    return values[std::min (index, values.size() - 1)];
}

// One peer of the rounds: a name, its work (false when it failed) and its times.
struct Peer
{
    const char* name;
    std::function<bool()> run;
    std::vector<double> ms;
    bool failed = false;
};

// Runs `warmUps` rounds unrecorded, then `rounds` recorded ones; in each the
// peers run once, starting one further along the list than the round before.
void runRounds (std::vector<Peer>& peers, int warmUps, int rounds)
{
    for (int round = 0; round < warmUps + rounds; ++round)
    {
        for (size_t k = 0; k < peers.size(); ++k)
        {
            auto& peer = peers[(k + (size_t) round) % peers.size()];
            if (peer.failed)
                continue;

            const auto start = Clock::now();
            const bool ok = peer.run();
            const auto ms = msSince (start);

            if (! ok)
                peer.failed = true;
            else if (round >= warmUps)
                peer.ms.push_back (ms);
        }
    }
}

void printSpread (const Peer& peer)
{
    if (peer.failed || peer.ms.empty())
    {
        std::printf ("  %-44s failed, no figure\n", peer.name);
        return;
    }

    std::printf ("  %-44s %7.1f ms  (fastest %.1f, quartiles %.1f-%.1f, slowest %.1f)\n", peer.name,
                 quantile (peer.ms, 0.5), quantile (peer.ms, 0.0), quantile (peer.ms, 0.25),
                 quantile (peer.ms, 0.75), quantile (peer.ms, 1.0));
}

// ours / peer: the ratio of the medians, and the median and range of the
// rounds' own ratios.
void printRatio (const Peer& ours, const Peer& peer)
{
    if (ours.failed || peer.failed || ours.ms.empty() || ours.ms.size() != peer.ms.size())
        return;

    std::vector<double> ratios;
    for (size_t i = 0; i < ours.ms.size(); ++i)
        ratios.push_back (ours.ms[i] / peer.ms[i]);

    std::printf ("  ratio %s / %s: %.2f (rounds: median %.2f, %.2f-%.2f)\n", ours.name, peer.name,
                 quantile (ours.ms, 0.5) / quantile (peer.ms, 0.5), quantile (ratios, 0.5),
                 quantile (ratios, 0.0), quantile (ratios, 1.0));
}

#if VELTRIX_BENCH_HAVE_VIPS
// libvips in this process: thumbnail from the JPEG bytes in memory (decoding,
// turning upright by the Exif orientation, downscaling to fit longestSide),
// then encoding as the intake does into memory. Its operation cache is off,
// so each run does the whole work.
bool vipsThumbnail (const juce::MemoryBlock& jpeg, int threads)
{
    vips_concurrency_set (threads);
    VipsImage* thumbnail = nullptr;
    void* encoded = nullptr;
    size_t encodedSize = 0;
    bool ok = true;

    if (vips_thumbnail_buffer (const_cast<void*> (jpeg.getData()), jpeg.getSize(), &thumbnail, longestSide, nullptr) != 0
        || vips_jpegsave_buffer (thumbnail, &encoded, &encodedSize, "Q", 90, "optimize_coding", TRUE,
                                 "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr) != 0)
    {
        std::fprintf (stderr, "libvips failed: %s\n", vips_error_buffer());
        vips_error_clear();
        ok = false;
    }
    else if (std::max (vips_image_get_width (thumbnail), vips_image_get_height (thumbnail)) != longestSide
             || encodedSize == 0)
    {
        std::fprintf (stderr, "libvips made a %dx%d picture\n", vips_image_get_width (thumbnail), vips_image_get_height (thumbnail));
        ok = false;
    }

    g_free (encoded);

    if (thumbnail != nullptr)
        g_object_unref (thumbnail);

    return ok;
}
#endif

juce::MemoryBlock toBlock (const veltrix::test::Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}
} // namespace

int main (int argc, char** argv)
{
    const bool intakeOnly = argc > 2 && juce::String (argv[1]) == "--intake-only";
    const int rounds = argc > 1 ? std::max (3, std::atoi (argv[intakeOnly ? 2 : 1])) : 15;
    constexpr int warmUps = 2;
    constexpr int runs = 7;   // of each step alone and each command

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("intake");

    const auto photo = makePhotoLikeImage (4032, 3024);
    const auto jpeg = encodeJpeg (photo, 0.92f);
    const auto portrait = toBlock (veltrix::test::makeJpegWithOrientation (photo, 6, false));
    const auto input = home.getChildFile ("in.jpg");
    input.replaceWithData (jpeg.getData(), jpeg.getSize());
    const auto toDataUrl = [] (const juce::MemoryBlock& bytes)
    {
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    };
    const auto dataUrl = toDataUrl (jpeg);
    const auto portraitDataUrl = toDataUrl (portrait);

#if VELTRIX_BENCH_HAVE_VIPS
    if (VIPS_INIT ("veltrix-bench") != 0)
    {
        std::fprintf (stderr, "vips_init failed: %s\n", vips_error_buffer());
        return 1;
    }
    vips_cache_set_max (0);
    const int vipsDefaultThreads = vips_concurrency_get();
#endif

    auto processor = std::make_unique<VeltrixAudioProcessor>();
    processor->setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());

    // The processor writes its settings as it goes, so it goes before the folder.
    const auto removeHome = [&]
    {
        processor.reset();
        home.deleteRecursively();
    };

    if (intakeOnly)
    {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            if (! processor->addLocalPicture ("bench" + juce::String (i), portraitDataUrl, nullptr))
                return 1;
        std::printf ("%d intakes, %.1f ms each\n", rounds, msSince (start) / rounds);
        removeHome();
        return 0;
    }

    // The host's audio thread: takes the state lock for every block and records
    // the longest wait while the intake runs (not while the peers' threads
    // take the cores).
    std::atomic<bool> running { true }, intakeRunning { false };
    std::atomic<double> longestWaitMs { 0.0 };
    std::thread audio ([&]
    {
        while (running)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (processor->stateLock());
            }
            const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (intakeRunning && waited > longestWaitMs)
                longestWaitMs = waited;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::printf ("input: 4032x3024 JPEG, %.1f MB, data URL %.1f MB\n", jpeg.getSize() / 1e6, dataUrl.getNumBytesAsUTF8() / 1e6);
    std::printf ("in process, on the same bytes, %d rounds after %d warm-up rounds:\n", rounds, warmUps);

    int counter = 0;
    bool allRight = true;

    for (const auto& [title, bytes, url] : { std::tuple { "landscape, no orientation", &jpeg, &dataUrl },
                                             std::tuple { "portrait, orientation 6", &portrait, &portraitDataUrl } })
    {
        std::vector<Peer> peers;
        peers.push_back ({ "addLocalPicture", [&, url = url]
        {
            intakeRunning = true;
            const bool added = processor->addLocalPicture ("bench" + juce::String (counter++), *url, nullptr);
            intakeRunning = false;
            return added;
        } });
#if VELTRIX_BENCH_HAVE_VIPS
        peers.push_back ({ "libvips, 1 thread", [bytes = bytes] { return vipsThumbnail (*bytes, 1); } });
        peers.push_back ({ "libvips, its default threads", [bytes = bytes, vipsDefaultThreads] { return vipsThumbnail (*bytes, vipsDefaultThreads); } });
#endif
        runRounds (peers, warmUps, rounds);

        std::printf ("%s:\n", title);
        for (const auto& peer : peers)
            printSpread (peer);
        for (size_t i = 1; i < peers.size(); ++i)
            printRatio (peers[0], peers[i]);

        allRight = allRight && ! peers[0].failed;
    }

#if VELTRIX_BENCH_HAVE_VIPS
    std::printf ("(libvips %s: thumbnail + jpegsave Q 90, 4:2:0, optimised tables; its default is %d threads)\n",
                 vips_version_string(), vipsDefaultThreads);
#else
    std::printf ("libvips: not built in (needs libvips-dev)\n");
#endif

    running = false;
    audio.join();

    if (! allRight)
    {
        std::printf ("addLocalPicture refused a picture: no figures\n");
        removeHome();
        return 1;
    }

    std::printf ("longest wait for the state lock on the audio thread: %.3f ms\n", longestWaitMs.load());

    // Where the intake's time goes: its steps one by one, on the same bytes.
    {
        std::printf ("the intake's steps, each alone (median of %d runs):\n", runs);
        juce::MemoryBlock bytes;
        const auto base64 = stripDataUrlHeader (portraitDataUrl.toStdString());
        std::printf ("%-46s %7.1f ms\n", "  Base64 decoding of the data URL:",
                     medianMs (runs, [&] { decodeBase64Strict (base64.data(), base64.size(), bytes); }));
        DecodedPicture decoded;
        std::printf ("%-46s %7.1f ms\n", "  JPEG decoding covering 2268 px:",
                     medianMs (runs, [&] { decoded = decodePictureCovering (bytes.getData(), bytes.getSize(), longestSide); }));
        std::printf ("%-46s %7.1f ms\n", "  JPEG decoding of the whole picture:",
                     medianMs (runs, [&] { (void) decodePicture (bytes.getData(), bytes.getSize()); }));
        juce::Image small;
        const auto kept = sizeWithinMaxDimension (decoded.fullWidth, decoded.fullHeight, longestSide);
        std::printf ("%-46s %7.1f ms  (%dx%d to %dx%d)\n", "  downscaling:",
                     medianMs (runs, [&] { small = resizeToSize (decoded.image, kept.x, kept.y); }),
                     decoded.image.getWidth(), decoded.image.getHeight(), kept.x, kept.y);
        juce::Image upright;
        std::printf ("%-46s %7.1f ms\n", "  turning upright (orientation 6):",
                     medianMs (runs, [&] { upright = applyExifOrientation (small, 6); }));
        std::printf ("%-46s %7.1f ms\n", "  JPEG encoding at 0.9 into a data URL:",
                     medianMs (runs, [&] { (void) VeltrixAudioProcessor::encodeJpegDataUrl (upright, 0.9f); }));

        // The two ways to the downscaled picture, side by side in rounds.
        std::vector<Peer> ways;
        ways.push_back ({ "decode covering 2268 px, then downscale", [&]
        {
            const auto whole = decodePictureCovering (bytes.getData(), bytes.getSize(), longestSide);
            return resizeToSize (whole.image, kept.x, kept.y).getWidth() == kept.x;
        } });
        ways.push_back ({ "decode with rows downscaled as decoded", [&]
        {
            const auto direct = decodePictureDownscaled (bytes.getData(), bytes.getSize(), [&] (int, int) { return kept; });
            return direct.image.getWidth() == kept.x;
        } });
        runRounds (ways, warmUps, rounds);
        for (const auto& way : ways)
            printSpread (way);
        printRatio (ways[1], ways[0]);

        const auto file = home.getChildFile ("step.jpg");
        std::printf ("%-46s %7.1f ms\n", "  writing the received bytes to a file:",
                     medianMs (runs, [&] { file.replaceWithData (bytes.getData(), bytes.getSize()); }));
    }

    std::printf ("as commands, on the same file (program start included; median of %d runs):\n", runs);
    const auto out = home.getChildFile ("out.jpg");
    const auto quotedIn = "'" + input.getFullPathName() + "'";
    const auto quotedOut = "'" + out.getFullPathName() + "'";
    const auto intakeMs = medianMs (runs, [&] { (void) processor->addLocalPicture ("bench" + juce::String (counter++), dataUrl, nullptr); });
    std::printf ("%-46s %7.1f ms\n", "  addLocalPicture, for these ratios:", intakeMs);

    if (haveProgram ("convert"))
    {
        printPeer ("  ImageMagick convert:",
                   runCommandMs (runs, "convert " + quotedIn + " -auto-orient -resize 2268x2268 -quality 90 " + quotedOut, out),
                   intakeMs);
        std::printf ("%-46s %7.1f ms\n", "  starting the program alone (convert -version):",
                     medianMs (runs, [] { (void) std::system ("convert -version >/dev/null"); }));
    }
    else
        std::printf ("  ImageMagick convert: not installed\n");

    if (haveProgram ("vipsthumbnail"))
    {
        printPeer ("  vipsthumbnail:",
                   runCommandMs (runs, "vipsthumbnail " + quotedIn + " -s 2268 -o '" + out.getFullPathName() + "[Q=90]'", out),
                   intakeMs);
        std::printf ("%-46s %7.1f ms\n", "  starting the program alone (--vips-version):",
                     medianMs (runs, [] { (void) std::system ("vipsthumbnail --vips-version >/dev/null"); }));
    }
    else
        std::printf ("  vipsthumbnail: not installed\n");

    removeHome();
    return 0;
}
