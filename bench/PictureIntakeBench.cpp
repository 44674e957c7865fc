// Picture intake: addLocalPicture of a 12-megapixel JPEG data URL with the
// default settings (saved as a file, turned upright, downscaled to 2268 px,
// re-encoded at quality 0.9), next to ImageMagick and libvips doing the same
// job on the same file. Also the longest time the audio thread had to wait
// for the state lock while pictures were added.

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace veltrix::bench;

namespace
{
double runCommandMs (int runs, const juce::String& command)
{
    return medianMs (runs, [&]
    {
        if (std::system (command.toRawUTF8()) != 0)
            std::fprintf (stderr, "command failed: %s\n", command.toRawUTF8());
    });
}

bool haveProgram (const char* name)
{
    return std::system ((juce::String ("command -v ") + name + " >/dev/null 2>&1").toRawUTF8()) == 0;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("intake");

    const auto jpeg = encodeJpeg (makePhotoLikeImage (4032, 3024), 0.92f);
    const auto input = home.getChildFile ("in.jpg");
    input.replaceWithData (jpeg.getData(), jpeg.getSize());
    const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize());

    VeltrixAudioProcessor processor;
    processor.setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());

    // The host's audio thread: takes the state lock for every block and records the longest wait.
    std::atomic<bool> running { true };
    std::atomic<double> longestWaitMs { 0.0 };
    std::thread audio ([&]
    {
        while (running)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock sl (processor.stateLock());
            }
            const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (waited > longestWaitMs)
                longestWaitMs = waited;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    constexpr int runs = 7;
    int counter = 0;
    const auto intakeMs = medianMs (runs, [&] { processor.addLocalPicture ("bench" + juce::String (counter++), dataUrl, nullptr); });
    running = false;
    audio.join();

    std::printf ("input: 4032x3024 JPEG, %.1f MB, data URL %.1f MB\n", jpeg.getSize() / 1e6, dataUrl.getNumBytesAsUTF8() / 1e6);
    std::printf ("addLocalPicture (decode, save file, downscale, encode): %.1f ms (median of %d)\n", intakeMs, runs);
    std::printf ("longest wait for the state lock on the audio thread: %.3f ms\n", longestWaitMs.load());

    const auto out = home.getChildFile ("out.jpg").getFullPathName();
    if (haveProgram ("convert"))
    {
        const auto ms = runCommandMs (runs, "convert '" + input.getFullPathName() + "' -auto-orient -resize 2268x2268 -quality 90 '" + out + "'");
        std::printf ("ImageMagick convert: %.1f ms; ratio addLocalPicture / ImageMagick: %.2f\n", ms, intakeMs / ms);
    }
    else
        std::printf ("ImageMagick convert: not installed\n");

    if (haveProgram ("vipsthumbnail"))
    {
        const auto ms = runCommandMs (runs, "vipsthumbnail '" + input.getFullPathName() + "' -s 2268 -o '" + out + "[Q=90]'");
        std::printf ("libvips vipsthumbnail: %.1f ms; ratio addLocalPicture / libvips: %.2f\n", ms, intakeMs / ms);
    }
    else
        std::printf ("libvips vipsthumbnail: not installed\n");

    home.deleteRecursively();
    return 0;
}
