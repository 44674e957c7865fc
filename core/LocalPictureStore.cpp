#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"
#include "core/PageToast.h"

#include "platform/imaging/Base64Codec.h"
#include "platform/files/CloseOnExecFile.h"
#include "platform/memory/FreedMemoryRelease.h"
#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/JpegPictureEncoder.h"
#include "core/NamesOnDisk.h"
#include "platform/imaging/PictureDecoder.h"
#include "core/PictureId.h"
#include "core/PrivateFolder.h"
#include "platform/threading/WorkCancellation.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;
namespace PageRecord = BridgeContract::LocalPicture;

// Local mode's picture store: received pictures are decoded, turned upright,
// optionally saved as files, downscaled, re-encoded as JPEG data URLs and kept
// with a record. Only the map writes happen under the state lock.

namespace
{
juce::String utcNow()
{
    const auto now = std::time (nullptr);
    std::tm utc {};
    gmtime_r (&now, &utc);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

juce::String trackTitleOf (const juce::ValueTree& tree)
{
    return tree.getProperty (StateKeys::localTrackTitle, BridgeContract::defaultTrackTitle).toString();
}

bool isUsableFolderName (const juce::String& name)
{
    return name.isNotEmpty() && cleanNameForDisk (name) == name && ! name.containsOnly (".");
}
} // namespace

juce::String VeltrixAudioProcessor::encodeJpegDataUrl (const juce::Image& image, float quality)
{
    juce::MemoryOutputStream jpeg;
    return encodeJpegDataUrl (image, quality, jpeg);
}

juce::String VeltrixAudioProcessor::encodeJpegDataUrl (const juce::Image& image, float quality, juce::MemoryOutputStream& scratch)
{
    if (! encodeJpegPicture (image, quality, scratch))
        return {};

    return makeJpegDataUrl (scratch.getData(), scratch.getDataSize());
}

bool VeltrixAudioProcessor::addLocalPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json record)
{
    return storeLocalPicture (id, dataUrl, std::move (record), {}) == LocalStore::stored;
}

// Local pictures are held in local mode only: a picture that comes in after
// a switch to account mode (or that was asked for before one) would be listed
// nowhere, or shown as a cloud picture.
bool VeltrixAudioProcessor::localPictureStillWanted (const std::function<bool()>& stillWanted)
{
    return (int) getStateTree().getProperty (StateKeys::mode, Modes::account) == Modes::local
        && (stillWanted == nullptr || stillWanted());
}

VeltrixAudioProcessor::LocalStore VeltrixAudioProcessor::storeLocalPicture (const juce::String& id, const juce::String& dataUrl,
                                                                            nlohmann::json record,
                                                                            const std::function<bool()>& stillWanted)
{
    if (dataUrl.isEmpty() || ! isUsablePictureId (id))
        return LocalStore::failed;

    // Decoding and encoding give way once the instance is being destroyed
    // (the LAN receiver's thread and the download pool wait for this).
    const ScopedWorkCancellation cancellation ([this] { return unloading.load(); });

    if (record.is_null())
        record = nlohmann::json::object();

    // Decoded from the text's own storage: a data URL of megabytes is not copied first.
    juce::MemoryBlock bytes;
    const char* text = dataUrl.toRawUTF8();
    const char* comma = std::strchr (text, ',');
    const char* base64 = comma != nullptr ? comma + 1 : text + std::strlen (text);
    if (! decodeBase64Strict (base64, std::strlen (base64), bytes))
        return LocalStore::failed;

    // The longest side kept; 0 keeps the picture at its own size.
    int keptSide = 0;
    if (getSetting (AppProperty::resize, "1") == "1")
    {
        const auto limit = std::atol (getSetting (AppProperty::resizeMaxDimensionLocal, "2268").toRawUTF8());
        if (limit > 0 && limit <= std::numeric_limits<int>::max())
            keptSide = (int) limit;
    }

    const int orientation = readExifOrientation (bytes.getData(), bytes.getSize());

    // The kept size is that of the whole picture turned upright and then
    // downscaled; the pixels are downscaled first (as they are decoded, for a
    // JPEG) and turned afterwards, so the turning touches the small picture only.
    const bool sidesSwap = orientation >= 5 && orientation <= 8;
    auto decoded = decodePictureDownscaled (bytes.getData(), bytes.getSize(), [&] (int width, int height)
    {
        const auto kept = sidesSwap ? sizeWithinMaxDimension (height, width, keptSide)
                                    : sizeWithinMaxDimension (width, height, keptSide);
        return sidesSwap ? juce::Point<int> (kept.y, kept.x) : kept;
    }, orientation);
    if (! decoded.image.isValid())
        return LocalStore::failed;

    std::optional<juce::String> description;
    if (record.is_object())
        if (const auto it = record.find ("description"); it != record.end() && ! it->is_null())
            description = juce::String::fromUTF8 (it->get<std::string>().c_str());   // type_error for other types

    // No file is written for a picture that is no longer wanted.
    juce::File savedFile;
    if (getSetting (AppProperty::localSave, "1") == "1")
    {
        {
            const juce::ScopedLock sl (stateLock());
            if (! localPictureStillWanted (stillWanted))
                return LocalStore::stale;
        }
        savedFile = saveReceivedPicture (id, bytes);
    }

    auto image = std::move (decoded.image);

    auto dataUrlToStore = encodeJpegDataUrl (image, 0.9f);
    if (dataUrlToStore.isEmpty())
        return LocalStore::failed;

    PictureMetadata metadata { utcNow(), "picture", description, 0 };

    // The downscaled picture is held as its data URL, decoded when asked for.
    auto picture = FullSizePicture::encoded (dataUrlToStore, 1, image.getWidth(), image.getHeight());
    image = {};

    // Values replaced under the lock are released after it.
    FullSizePicture replacedImage;
    juce::String replacedDataUrl;
    bool wanted = false;
    {
        const juce::ScopedLock sl (stateLock());
        wanted = localPictureStillWanted (stillWanted);
        if (wanted)
        {
            auto& storedUrl = pictureDataUrls[id];
            auto& storedImage = pictureImages[id];
            std::swap (replacedDataUrl, storedUrl);
            std::swap (replacedImage, storedImage);
            storedUrl = std::move (dataUrlToStore);
            storedImage = std::move (picture);

            // A picture received again under its id keeps its place in the order.
            const auto existing = pictureMetadata.find (id);
            metadata.position = existing != pictureMetadata.end() ? existing->second.position
                                                                  : (int) pictureMetadata.size();
            pictureMetadata[id] = std::move (metadata);

            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
        }
    }

    if (! wanted)
    {
        // Its file goes too: the folder holds the files of held pictures only.
        savedFile.deleteFile();
        return LocalStore::stale;
    }

    return LocalStore::stored;
}

juce::File VeltrixAudioProcessor::saveReceivedPicture (const juce::String& id, const juce::MemoryBlock& bytes)
{
    bool saved = false;
    juce::File file;

    try
    {
        // Pictures are the user's alone: the folder (and any parent made for
        // it) is the owner's only, and so is every file written into it.
        const auto folder = getLocalFolderFile (true);
        veltrix::makePrivateFolder (folder);

        auto extension = detectPictureFormat (bytes.getData(), bytes.getSize());
        if (extension.isEmpty())
            extension = "jpg";

        juce::String title;
        {
            const juce::ScopedLock sl (stateLock());
            title = trackTitleOf (getStateTree());
        }

        file = folder.getChildFile (makePictureFileName (juce::Time::getCurrentTime(), title, id, extension));
        saved = file.getParentDirectory() == folder && veltrix::replaceFileWithData (file, bytes.getData(), bytes.getSize());
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        saved = false;
    }

    if (! saved)
    {
        pushToast (makeToast (BridgeContract::ToastTypes::error, "An error occured while saving the picture locally"));
        triggerChange ("toasts");
        return {};
    }

    return file;
}

juce::String VeltrixAudioProcessor::getLocalFolder (bool store)
{
    auto root = getSetting (AppProperty::localSaveFolder);
    if (root.isEmpty())
    {
        root = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Veltrix").getFullPathName();
        setSetting (AppProperty::localSaveFolder, root);
        saveSettingsNow();
    }

    return root + "/" + getLocalFolderName (store);
}

juce::File VeltrixAudioProcessor::getLocalFolderFile (bool store)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (getLocalFolder (store));
}

juce::String VeltrixAudioProcessor::getLocalFolderName (bool store)
{
    const juce::ScopedLock sl (stateLock());
    auto tree = getStateTree();

    const auto current = tree.getProperty (StateKeys::localFolderName).toString();
    if (isUsableFolderName (current))
        return current;

    const auto now = juce::Time::getCurrentTime();
    const auto name = now.formatted ("%Y-%m-%d") + "_" + cleanNameForDisk (trackTitleOf (tree)) + "_"
                    + toBase36Id (juce::Uuid());

    if (! store)
        return {};

    tree.setProperty (StateKeys::localFolderName, name, nullptr);
    return name;
}

// A picture held without a record (a blob may hold one) is listed all the
// same, so it can be deleted all the same: nothing held can keep the user from
// emptying the local view.
void VeltrixAudioProcessor::deleteLocalPicture (const juce::String& id)
{
    std::optional<int> removedPosition;
    {
        const juce::ScopedLock sl (stateLock());
        const auto it = pictureMetadata.find (id);
        if (it == pictureMetadata.end() && pictureDataUrls.count (id) == 0 && pictureImages.count (id) == 0)
            return;

        if (it != pictureMetadata.end())
        {
            removedPosition = it->second.position;
            pictureMetadata.erase (it);
        }
        pictureDataUrls.erase (id);
        pictureImages.erase (id);
        pictureImagesHD.erase (id);
        pictureDataUrlsHD.erase (id);
    }
    FreedMemoryRelease::shared().request();

    try
    {
        if (getSetting (AppProperty::localSave, "1") == "1" && getSetting (AppProperty::localSaveFolder).isNotEmpty())
        {
            const auto folder = getLocalFolderFile (true);
            if (folder.isDirectory())
            {
                for (const auto& file : findFilesOfPicture (folder, id))
                    file.deleteFile();

                if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                    folder.deleteFile();
            }
        }
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Error deleting local picture file: " + juce::String (e.what()));
    }

    if (removedPosition.has_value())
    {
        const juce::ScopedLock sl (stateLock());
        for (auto& [otherId, record] : pictureMetadata)
            if (record.position > *removedPosition)
                --record.position;
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    triggerChange ("pictures");
}

void VeltrixAudioProcessor::moveLocalPictureToPosition (const juce::String& id, int newPosition)
{
    {
        const juce::ScopedLock sl (stateLock());
        const auto it = pictureMetadata.find (id);
        if (it == pictureMetadata.end() || it->second.position == newPosition)
            return;

        const int oldPosition = it->second.position;
        for (auto& [otherId, record] : pictureMetadata)
        {
            if (otherId == id)
                continue;
            if (oldPosition < newPosition && record.position > oldPosition && record.position <= newPosition)
                --record.position;
            else if (oldPosition > newPosition && record.position >= newPosition && record.position < oldPosition)
                ++record.position;
        }
        it->second.position = newPosition;
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    triggerChange ("pictures");
}

void VeltrixAudioProcessor::editLocalDescription (const juce::String& id, const juce::String& description)
{
    {
        const juce::ScopedLock sl (stateLock());
        const auto it = pictureMetadata.find (id);
        if (it == pictureMetadata.end())
            return;

        if (description.isNotEmpty())
            it->second.description = description;
        else
            it->second.description.reset();
    }

    triggerChange ("pictures");
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

nlohmann::json VeltrixAudioProcessor::getLocalPicturesJson()
{
    std::vector<std::pair<juce::String, nlohmann::json>> entries;
    {
        const juce::ScopedLock sl (stateLock());
        if ((int) getStateTree().getProperty (StateKeys::mode, Modes::account) == Modes::account || pictureDataUrls.empty())
            return nullptr;

        entries.reserve (pictureDataUrls.size());
        for (const auto& [id, url] : pictureDataUrls)
        {
            nlohmann::json entry { { PageRecord::id, id.toStdString() }, { PageRecord::inserted_at, "" }, { PageRecord::type, "" }, { PageRecord::position, 0 } };
            if (const auto it = pictureMetadata.find (id); it != pictureMetadata.end())
            {
                entry[PageRecord::inserted_at] = it->second.inserted_at.toStdString();
                entry[PageRecord::type] = it->second.type.toStdString();
                entry[PageRecord::position] = it->second.position;
                if (it->second.description.has_value())
                    entry[PageRecord::description] = it->second.description->toStdString();
            }
            entries.emplace_back (id, std::move (entry));
        }
    }

    // One listing of the folder for all pictures: this runs on every change
    // of the local pictures, and a folder may hold hundreds of files.
    const auto files = listFilesIn (getLocalFolderFile (true));

    nlohmann::json result = nlohmann::json::object();
    for (auto& [id, entry] : entries)
    {
        if (const auto file = firstFileOfPicture (files, id); file != juce::File())
            entry[PageRecord::local_path] = file.getFullPathName().toStdString();

        result[id.toStdString()] = std::move (entry);
    }

    return result;
}
