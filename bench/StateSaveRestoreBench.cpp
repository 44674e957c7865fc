// Save and restore of an instance holding 50 downscaled pictures (2268 px JPEG
// data URLs), next to the two costs they cannot avoid: Base64-decoding the
// data URLs (save) and decoding the 50 JPEGs (restore).

#include "BenchSupport.h"
#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/PictureDecoder.h"
#include "core/VeltrixAudioProcessor.h"

#include <cstdio>
#include <cstring>

using namespace veltrix::bench;

// Fills one instance with 50 photo-like 2268 by 1701 pictures, each kept as an image, a JPEG data
// URL and metadata, then takes the median of five runs of four jobs: saving it to a blob,
// Base64-decoding every data URL, restoring the blob into a second instance and decoding every
// JPEG. Save is then compared with the Base64 work and restore with the JPEG work, and both ratios
// are printed beside their targets.
int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("state");

    VeltrixAudioProcessor processor;
    processor.setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());

    constexpr int pictures = 50;
    std::vector<juce::MemoryBlock> jpegs;
    for (int i = 0; i < pictures; ++i)
    {
        const auto image = makePhotoLikeImage (2268, 1701);
        jpegs.push_back (encodeJpeg (image, 0.9f));
        const auto id = juce::Uuid().toDashedString();
        processor.pictureImages[id] = image;
        processor.pictureDataUrls[id] = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpegs.back().getData(), jpegs.back().getSize());
        processor.pictureMetadata[id] = { "2025-05-02T12:03:07Z", "picture", std::nullopt, i };
    }

    constexpr int runs = 5;
    juce::MemoryBlock blob;
    // Each run overwrites the blob; the one from the last run is what every restore below reads.
    const auto saveMs = medianMs (runs, [&] { processor.getStateInformation (blob); });

    const auto base64Ms = medianMs (runs, [&]
    {
        for (const auto& [id, url] : processor.pictureDataUrls)
        {
            // The payload starts after the first comma; every URL here was built with a comma
            // after its prefix, so strchr finds one.
            const char* text = std::strchr (url.toRawUTF8(), ',') + 1;
            juce::MemoryBlock bytes;
            decodeBase64Strict (text, std::strlen (text), bytes);
        }
    });

    VeltrixAudioProcessor restored;
    restored.setSetting ("localSaveFolder", home.getChildFile ("pictures").getFullPathName());
    // Every run restores the same blob into the same instance, so runs after the first replace the
    // state the previous run left.
    const auto restoreMs = medianMs (runs, [&] { restored.setStateInformation (blob.getData(), (int) blob.getSize()); });

    // Decoded pictures kept, as a restore must keep them.
    std::vector<juce::Image> decoded;
    const auto decodeMs = medianMs (runs, [&]
    {
        std::vector<juce::Image> images;
        for (const auto& jpeg : jpegs)
            images.push_back (decodePicture (jpeg.getData(), jpeg.getSize()));
        // Assigning here also releases the images kept by the run before, so from the second run
        // on that release is inside the timed time.
        decoded = std::move (images);
    });

    std::printf ("blob with %d pictures: %.1f MB\n", pictures, blob.getSize() / 1e6);
    std::printf ("save:    %.1f ms   (Base64-decoding the data URLs alone: %.1f ms, ratio %.2f, target <= 1.5)\n",
                 saveMs, base64Ms, saveMs / base64Ms);
    std::printf ("restore: %.1f ms   (decoding the %d JPEGs alone: %.1f ms, ratio %.2f, target <= 1.2)\n",
                 restoreMs, pictures, decodeMs, restoreMs / decodeMs);

    home.deleteRecursively();
    return 0;
}
