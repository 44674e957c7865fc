#include "core/VeltrixAudioProcessor.h"

// The account-mode selection kept in the state tree, and dropping the held pictures.

void VeltrixAudioProcessor::clearSelection (juce::ValueTree& tree)
{
    for (const auto* property : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle",
                                  "selectedVersionId", "selectedVersionTitle", "selectedTrackId",
                                  "selectedTrackTitle" })
        tree.setProperty (property, juce::String(), nullptr);
}

void VeltrixAudioProcessor::clearPictures()
{
    // Released after the lock, so freeing large images never holds up audio.
    std::map<juce::String, PictureMetadata> metadata;
    std::map<juce::String, juce::Image> images, imagesHD;
    std::map<juce::String, juce::String> dataUrls, dataUrlsHD;
    {
        const juce::ScopedLock sl (stateLock());
        auto& tree = getStateTree();
        tree.setProperty ("imageIndex", 0, nullptr);
        tree.removeProperty ("pictures", nullptr);
        tree.removeProperty ("metadata", nullptr);

        std::swap (metadata, pictureMetadata);
        std::swap (images, pictureImages);
        std::swap (imagesHD, pictureImagesHD);
        std::swap (dataUrls, pictureDataUrls);
        std::swap (dataUrlsHD, pictureDataUrlsHD);
    }

    triggerChange();
    triggerChange ("pictures");
}
