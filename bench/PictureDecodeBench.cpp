// Decoding a 4032x3024 photo-sized JPEG (and the same picture as PNG) with
// decodePicture against the framework's ImageFileFormat::loadFrom. Prints the
// median and best time of each.

#include "platform/imaging/PictureDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
// Gradients, edges and noise, so the encoder has photo-like work to do.
juce::Image makePhotoLikeImage (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    // Fixed seed, so every run of the bench builds the same picture and the encoded sizes stay
    // comparable.
    juce::Random random (42);

    for (int y = 0; y < height; ++y)
    {
        auto* p = data.getLinePointer (y);

        // The pointer steps by the bitmap's pixelStride, not by a fixed three bytes.
        for (int x = 0; x < width; ++x, p += data.pixelStride)
        {
            const int noise = random.nextInt (24);
            // A checkerboard of 97x131 px tiles; for example x=100, y=0 gives 1+0, odd, so a dark
            // blue tile there.
            const bool edge = ((x / 97) + (y / 131)) % 2 == 0;
            // The gradient plus noise can pass 255 and is masked to wrap; for example x=4031 gives
            // 254+23=277, stored as 21, which adds sharp steps.
            p[juce::PixelRGB::indexR] = (juce::uint8) ((x * 255 / width + noise) & 0xff);
            p[juce::PixelRGB::indexG] = (juce::uint8) ((y * 255 / height + noise) & 0xff);
            // Blue stays within 177..200 on edge tiles and 40..63 elsewhere, so it needs no mask.
            p[juce::PixelRGB::indexB] = (juce::uint8) (edge ? 200 - noise : 40 + noise);
        }
    }

    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

struct Timing
{
    double medianMs, bestMs;
};

// Needs runs of at least 1, since the median and best are read from the sorted times.
Timing measure (int runs, const std::function<juce::Image()>& decode)
{
    std::vector<double> ms;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto image = decode();
        const auto end = std::chrono::steady_clock::now();

        // One invalid image ends the whole program with status 1, so a failing decoder prints no
        // figure.
        if (! image.isValid())
        {
            std::printf ("decoding failed\n");
            std::exit (1);
        }

        ms.push_back (std::chrono::duration<double, std::milli> (end - start).count());
    }

    std::sort (ms.begin(), ms.end());
    // With 9 runs the median is index 4 and the best is the first.
    return { ms[ms.size() / 2], ms.front() };
}

void compare (const char* name, const juce::MemoryBlock& bytes, int runs)
{
    const auto ours = measure (runs, [&] { return decodePicture (bytes.getData(), bytes.getSize()); });
    const auto framework = measure (runs, [&] { return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize()); });

    // The ratio is loadFrom's median over decodePicture's, so above 1 means decodePicture was
    // faster.
    std::printf ("%-34s %8.1f KB  %2d runs   decodePicture %7.1f ms (best %7.1f)   loadFrom %7.1f ms (best %7.1f)   ratio %.2f\n",
                 name, (double) bytes.getSize() / 1024.0, runs, ours.medianMs, ours.bestMs,
                 framework.medianMs, framework.bestMs, framework.medianMs / ours.medianMs);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto photo = makePhotoLikeImage (4032, 3024);

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    juce::PNGImageFormat png;

    std::printf ("4032x3024, each decoder the number of runs shown (median, best):\n");
    // JPEG gets 9 runs and PNG 5.
    compare ("JPEG baseline q0.9 (framework enc.)", encode (jpeg, photo), 9);
    compare ("PNG RGB (framework encoder)", encode (png, photo), 5);
    return 0;
}
