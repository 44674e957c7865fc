#include "network/PictureDownloaderJob.h"
#include "core/StateKeys.h"

#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/PictureDecoder.h"
#include "core/VeltrixAudioProcessor.h"
#include "network/PictureFetch.h"
#include "network/ProjectsModel.h"
#include "platform/threading/ThreadBody.h"
#include "platform/threading/WorkCancellation.h"

#include <cstdlib>

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;

namespace
{
struct TrackSelection
{
    juce::String projectId, versionId, trackId;

    bool operator== (const TrackSelection& other) const
    {
        return projectId == other.projectId && versionId == other.versionId && trackId == other.trackId;
    }
};

// Called under the state lock.
TrackSelection selectedTrack (VeltrixAudioProcessor& p)
{
    const auto& tree = p.getStateTree();
    return { tree.getProperty (StateKeys::selectedProjectId).toString(),
             tree.getProperty (StateKeys::selectedVersionId).toString(),
             tree.getProperty (StateKeys::selectedTrackId).toString() };
}

// The address of the picture's full-size file, when the selected track holds
// it as a picture that has no full-size image yet. Called under the state lock.
std::optional<juce::String> addressToDownload (VeltrixAudioProcessor& p, const TrackSelection& selection,
                                               const juce::String& pictureId)
{
    const auto& [projectId, versionId, trackId] = selection;
    if (projectId.isEmpty() || versionId.isEmpty() || trackId.isEmpty())
        return std::nullopt;

    const auto* track = findTrack (p.projectsDocument, projectId.toStdString(), versionId.toStdString(), trackId.toStdString());
    const auto* item = findMember (findMember (track, "items"), pictureId.toStdString());
    if (item == nullptr || item->is_null())
        return std::nullopt;

    const auto* type = findMember (item, "type");
    if (type == nullptr || *type != "picture" || p.pictureImagesHD.count (pictureId) > 0)
        return std::nullopt;

    const auto* full = findMember (findMember (item, "url"), "full");
    if (full == nullptr || ! full->is_string())
        return std::nullopt;

    return juce::String::fromUTF8 (full->get_ref<const std::string&>().c_str());
}

// The downscale limit: the setting's leading decimal digits, 0 when it has none.
long downscaleLimit (VeltrixAudioProcessor& p)
{
    return std::atol (p.getSetting (AppProperty::resizeMaxDimensionCloud, juce::String (BridgeContract::defaultMaxDimensionCloud)).toRawUTF8());
}
} // namespace

PictureDownloaderJob::PictureDownloaderJob (VeltrixAudioProcessor& p, const juce::String& name, const juce::String& id)
    : juce::ThreadPoolJob (name), processor (&p), pictureId (id)
{
}

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::runJob()
{
    return runThreadBody ([this] { return download(); }, jobHasFinished);
}

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::download()
{
    // Decoding, resizing and encoding give way as soon as the job is asked to stop.
    const ScopedWorkCancellation cancellation ([this] { return shouldExit(); });

    std::optional<juce::String> address;
    TrackSelection askedFor;
    {
        const juce::ScopedLock sl (processor->stateLock());
        askedFor = selectedTrack (*processor);
        address = addressToDownload (*processor, askedFor, pictureId);
    }
    if (! address.has_value())
        return jobHasFinished;

    // The picture is stored only while the instance is in account mode with the
    // track it was asked for still selected, and the job was not told to stop
    // (a switch to local mode tells it): otherwise the answer is stale. Every
    // look at this once the answer is in is made under the state lock, the
    // last one in the same hold as the store.
    const auto stillWanted = [this, &askedFor]
    {
        return ! shouldExit()
            && (int) processor->getStateTree().getProperty (StateKeys::mode, Modes::account) == Modes::account
            && selectedTrack (*processor) == askedFor;
    };
    const auto isStale = [this, &stillWanted]
    {
        const juce::ScopedLock sl (processor->stateLock());
        return ! stillWanted();
    };

    const auto url = juce::URL::createWithoutParsing (*address);   // the address exactly as given
    auto bytes = url.isLocalFile() ? readPictureFile (url.getLocalFile())
                                   : fetchPictureBytes (url, {}, [this] { return shouldExit(); });
    if (! bytes.has_value())
        return jobHasFinished;

    bool haveDownscaled = false;
    {
        const juce::ScopedLock sl (processor->stateLock());
        if (! stillWanted())
            return jobHasFinished;
        haveDownscaled = processor->pictureImages.count (pictureId) > 0;
    }

    // The longest side of the downscaled copy; 0 makes none (a limit below 1
    // stores the full-size maps alone).
    int keptSide = 0;
    if (! haveDownscaled)
        if (const auto limit = downscaleLimit (*processor); limit >= 1)
            keptSide = (int) std::min<long> (limit, std::numeric_limits<int>::max());

    // Decoded once, at no more than the downscaled copy needs (a JPEG's inverse
    // DCT makes a smaller picture directly); without a copy to make, at the
    // smallest size, which still proves the bytes are a picture and gives its size.
    const auto decoded = decodePictureCovering (bytes->data(), bytes->size(), keptSide > 0 ? keptSide : 1);
    if (! decoded.image.isValid() || isStale())
        return jobHasFinished;

    const int orientation = readExifOrientation (bytes->data(), bytes->size());
    const bool sidesSwap = orientation >= 5 && orientation <= 8;
    const int uprightWidth = sidesSwap ? decoded.fullHeight : decoded.fullWidth;
    const int uprightHeight = sidesSwap ? decoded.fullWidth : decoded.fullHeight;

    // Held as the downloaded bytes; the page's data URL text is written from them when asked for.
    auto dataUrlHD = HeldDataUrl::ofJpegBytes (std::move (*bytes));

    // The copy has the size the whole picture turned upright and downscaled
    // would have; its pixels are downscaled first and turned afterwards.
    juce::Image downscaled;
    juce::String downscaledDataUrl;
    if (keptSide > 0)
    {
        const auto kept = sizeWithinMaxDimension (uprightWidth, uprightHeight, keptSide);
        downscaled = sidesSwap ? resizeToSize (decoded.image, kept.y, kept.x)
                               : resizeToSize (decoded.image, kept.x, kept.y);
        if (orientation > 1)
            downscaled = applyExifOrientation (downscaled, orientation);
        if (downscaled.isValid())
            downscaledDataUrl = VeltrixAudioProcessor::encodeJpegDataUrl (downscaled, 0.9f);
        if (downscaledDataUrl.isEmpty())
            downscaled = {};
    }

    // Values replaced under the lock are released after it.
    // The full-size picture is held as its downloaded bytes, decoded when asked for.
    auto fullSize = FullSizePicture::encoded (dataUrlHD, orientation, uprightWidth, uprightHeight);

    // The downscaled one too is held as its data URL.
    FullSizePicture downscaledPicture;
    if (downscaled.isValid())
        downscaledPicture = FullSizePicture::encoded (downscaledDataUrl, 1, downscaled.getWidth(), downscaled.getHeight());
    downscaled = {};

    FullSizePicture replacedImage, replacedImageHD;
    juce::String replacedDataUrl;
    HeldDataUrl replacedDataUrlHD;
    {
        const juce::ScopedLock sl (processor->stateLock());
        if (! stillWanted())
            return jobHasFinished;

        if (downscaledPicture.isValid())
        {
            auto& storedImage = processor->pictureImages[pictureId];
            auto& storedDataUrl = processor->pictureDataUrls[pictureId];
            std::swap (replacedImage, storedImage);
            std::swap (replacedDataUrl, storedDataUrl);
            storedImage = std::move (downscaledPicture);
            storedDataUrl = std::move (downscaledDataUrl);
            processor->triggerChange ("pictures");
        }

        auto& storedImageHD = processor->pictureImagesHD[pictureId];
        auto& storedDataUrlHD = processor->pictureDataUrlsHD[pictureId];
        std::swap (replacedImageHD, storedImageHD);
        std::swap (replacedDataUrlHD, storedDataUrlHD);
        storedImageHD = std::move (fullSize);
        storedDataUrlHD = std::move (dataUrlHD);
        processor->triggerChange ("picturesHD");
    }

    processor->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    return jobHasFinished;
}
