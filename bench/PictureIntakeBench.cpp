// Picture intake: addLocalPicture of a 12-megapixel JPEG data URL with the
// default settings (saved as a file, turned upright, downscaled to 2268 px,
// re-encoded at quality 0.9), next to libvips doing the same job in process
// (its thumbnail call from the C library, on the same bytes in memory), and
// ImageMagick and vipsthumbnail on the same file as commands (whose times
// include starting the program; that start alone is shown too). Also the
// longest time the audio thread had to wait for the state lock while pictures
// were added. A peer that fails or writes no right-sized picture gets no figure.

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/PictureDecoder.h"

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

#if VELTRIX_BENCH_HAVE_VIPS
// libvips in this process: thumbnail from the JPEG bytes in memory (decoding,
// turning upright by the EXIF orientation, downscaling to fit longestSide),
// then encoding at quality 90 into memory. Its operation cache is off, so
// each run does the whole work.
std::optional<double> vipsInProcessMs (int runs, const juce::MemoryBlock& jpeg)
{
    if (VIPS_INIT ("veltrix-bench") != 0)
    {
        std::fprintf (stderr, "vips_init failed: %s\n", vips_error_buffer());
        return std::nullopt;
    }

    vips_cache_set_max (0);
    bool failed = false;

    const auto ms = medianMs (runs, [&]
    {
        if (failed)
            return;

        VipsImage* thumbnail = nullptr;
        void* encoded = nullptr;
        size_t encodedSize = 0;

        if (vips_thumbnail_buffer (const_cast<void*> (jpeg.getData()), jpeg.getSize(), &thumbnail, longestSide, nullptr) != 0
            || vips_jpegsave_buffer (thumbnail, &encoded, &encodedSize, "Q", 90, nullptr) != 0)
        {
            std::fprintf (stderr, "libvips failed: %s\n", vips_error_buffer());
            vips_error_clear();
            failed = true;
        }
        else if (std::max (vips_image_get_width (thumbnail), vips_image_get_height (thumbnail)) != longestSide
                 || encodedSize == 0)
        {
            std::fprintf (stderr, "libvips made a %dx%d picture\n", vips_image_get_width (thumbnail), vips_image_get_height (thumbnail));
            failed = true;
        }

        g_free (encoded);

        if (thumbnail != nullptr)
            g_object_unref (thumbnail);
    });

    std::printf ("(libvips %s, %d threads)\n", vips_version_string(), vips_concurrency_get());
    return failed ? std::nullopt : std::optional<double> (ms);
}
#endif
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("intake");

    const auto jpeg = encodeJpeg (makePhotoLikeImage (4032, 3024), 0.92f);
    const auto input = home.getChildFile ("in.jpg");
    input.replaceWithData (jpeg.getData(), jpeg.getSize());
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize());

    auto processor = std::make_unique<VeltrixAudioProcessor>();
    processor->setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());

    // The processor writes its settings as it goes, so it goes before the folder.
    const auto removeHome = [&]
    {
        processor.reset();
        home.deleteRecursively();
    };

    // The host's audio thread: takes the state lock for every block and records the longest wait.
    std::atomic<bool> running { true };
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
            if (waited > longestWaitMs)
                longestWaitMs = waited;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    constexpr int runs = 7;
    int counter = 0;
    int refused = 0;
    const auto intakeMs = medianMs (runs, [&]
    {
        if (! processor->addLocalPicture ("bench" + juce::String (counter++), dataUrl, nullptr))
            ++refused;
    });
    running = false;
    audio.join();

    std::printf ("input: 4032x3024 JPEG, %.1f MB, data URL %.1f MB; each figure the median of %d runs\n",
                 jpeg.getSize() / 1e6, dataUrl.getNumBytesAsUTF8() / 1e6, runs);

    if (refused > 0)
    {
        std::printf ("addLocalPicture refused %d of %d pictures: no figures\n", refused, runs);
        removeHome();
        return 1;
    }

    std::printf ("%-46s %7.1f ms\n", "addLocalPicture (decode, save, downscale, encode):", intakeMs);
    std::printf ("longest wait for the state lock on the audio thread: %.3f ms\n", longestWaitMs.load());

    // Where the intake's time goes: its steps one by one, on the same bytes.
    {
        std::printf ("the intake's steps, each alone:\n");
        juce::MemoryBlock bytes;
        const auto base64 = stripDataUrlHeader (dataUrl.toStdString());
        std::printf ("%-46s %7.1f ms\n", "  Base64 decoding of the data URL:",
                     medianMs (runs, [&] { decodeBase64Strict (base64.data(), base64.size(), bytes); }));
        DecodedPicture decoded;
        std::printf ("%-46s %7.1f ms\n", "  JPEG decoding covering 2268 px:",
                     medianMs (runs, [&] { decoded = decodePictureCovering (bytes.getData(), bytes.getSize(), longestSide); }));
        std::printf ("%-46s %7.1f ms\n", "  JPEG decoding of the whole picture:",
                     medianMs (runs, [&] { (void) decodePicture (bytes.getData(), bytes.getSize()); }));
        juce::Image whole = decodePicture (bytes.getData(), bytes.getSize());
        std::printf ("%-46s %7.1f ms\n", "  downscaling the whole picture:",
                     medianMs (runs, [&] { (void) resizeToMaxDimension (whole, longestSide); }));
        whole = {};
        juce::Image small;
        std::printf ("%-46s %7.1f ms  (%dx%d to 2268 px)\n", "  downscaling:",
                     medianMs (runs, [&] { small = resizeToMaxDimension (decoded.image, longestSide); }),
                     decoded.image.getWidth(), decoded.image.getHeight());
        std::printf ("%-46s %7.1f ms\n", "  JPEG encoding at 0.9 into a data URL:",
                     medianMs (runs, [&] { (void) VeltrixAudioProcessor::encodeJpegDataUrl (small, 0.9f); }));
        std::printf ("%-46s %7.1f ms\n", "  the same with the framework's JPEG writer:",
                     medianMs (runs, [&] { (void) encodeJpeg (small, 0.9f); }));
        const auto file = home.getChildFile ("step.jpg");
        std::printf ("%-46s %7.1f ms\n", "  writing the received bytes to a file:",
                     medianMs (runs, [&] { file.replaceWithData (bytes.getData(), bytes.getSize()); }));
    }

    std::printf ("in process, on the same bytes:\n");
#if VELTRIX_BENCH_HAVE_VIPS
    printPeer ("  libvips vips_thumbnail_buffer + jpegsave:", vipsInProcessMs (runs, jpeg), intakeMs);
#else
    std::printf ("  libvips: not built in (needs libvips-dev)\n");
#endif

    std::printf ("as commands, on the same file (program start included):\n");
    const auto out = home.getChildFile ("out.jpg");
    const auto quotedIn = "'" + input.getFullPathName() + "'";
    const auto quotedOut = "'" + out.getFullPathName() + "'";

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
