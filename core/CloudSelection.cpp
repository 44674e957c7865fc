/*
 * Keeps the account-mode selection of project, version and track in the state tree, and the
 * pictures held for the selected track in step with it. Choosing a project picks the version with
 * the greatest inserted_at text and clears the track; choosing a track drops every held picture,
 * records the signed-in account and loads the new track's pictures. Loading compares the track's
 * picture items with the held maps, drops the rest and downloads what is missing. Dropped pictures
 * are taken out under the state lock but freed after it.
 */
#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "network/ProjectsModel.h"
#include "platform/memory/FreedMemoryRelease.h"

#include <set>

#include "BridgeContract.h"

namespace Modes = BridgeContract::Modes;
namespace Status = BridgeContract::Status;

// The account-mode selection kept in the state tree, the latest version of a
// project, and keeping the held pictures in step with the selected track.

void VeltrixAudioProcessor::clearSelection (juce::ValueTree& tree)
{
    // Every selection key becomes empty text rather than being removed; no lock is taken here, so
    // the caller provides it.
    for (const auto& property : { StateKeys::selectedUserAccountId, StateKeys::selectedProjectId, StateKeys::selectedProjectTitle,
                                  StateKeys::selectedVersionId, StateKeys::selectedVersionTitle, StateKeys::selectedTrackId,
                                  StateKeys::selectedTrackTitle })
        tree.setProperty (property, juce::String(), nullptr);
}

// Expects the state lock held; the picture maps move into the returned value so the caller can
// free them after unlocking.
VeltrixAudioProcessor::DroppedPictures VeltrixAudioProcessor::takeAllPictures()
{
    auto& tree = getStateTree();
    tree.setProperty (StateKeys::imageIndex, 0, nullptr);
    tree.removeProperty (StateKeys::pictures, nullptr);
    tree.removeProperty (StateKeys::metadata, nullptr);

    DroppedPictures dropped;
    std::swap (dropped.metadata, pictureMetadata);
    std::swap (dropped.images, pictureImages);
    std::swap (dropped.imagesHD, pictureImagesHD);
    std::swap (dropped.dataUrls, pictureDataUrls);
    std::swap (dropped.dataUrlsHD, pictureDataUrlsHD);
    return dropped;
}

void VeltrixAudioProcessor::clearPictures()
{
    // A full-size reload still running would only decode pictures no longer held.
    fullSizeReload.cancel();

    {
        // Declared outside the locked block, so the maps swapped into it are destroyed after
        // unlocking and before the release request.
        DroppedPictures dropped;
        {
            const juce::ScopedLock sl (stateLock());
            dropped = takeAllPictures();
        }
    }
    FreedMemoryRelease::shared().request();

    triggerChange();
    triggerChange ("pictures");
}

// Returns the key of the version whose inserted_at string is greatest byte by byte; versions
// without a string inserted_at are skipped and a tie keeps the first seen. Example: an array whose
// middle version is latest yields "1". Finding none gives nullopt.
std::optional<juce::String> VeltrixAudioProcessor::findLatestVersionId (const juce::String& projectId)
{
    const juce::ScopedLock sl (stateLock());

    const auto* versions = findMember (findMember (findMember (&projectsDocument, "projects"), projectId.toStdString()), "versions");
    if (versions == nullptr || versions->is_null() || versions->empty())
        return std::nullopt;

    std::string bestKey, bestTime;
    const auto consider = [&] (const std::string& key, const nlohmann::json& version)
    {
        const auto* insertedAt = findMember (&version, "inserted_at");
        if (insertedAt == nullptr || ! insertedAt->is_string())
            return;

        const auto& time = insertedAt->get_ref<const std::string&>();
        if (bestTime.empty() || time > bestTime)
        {
            bestKey = key;
            bestTime = time;
        }
    };

    // An object's members come in ascending byte order of their keys; an
    // array's elements by index, the index written as the key.
    if (versions->is_object())
        for (const auto& [key, version] : versions->items())
            consider (key, version);
    else if (versions->is_array())
        for (std::size_t i = 0; i < versions->size(); ++i)
            consider (std::to_string (i), (*versions)[i]);

    if (bestKey.empty())
        return std::nullopt;

    return juce::String::fromUTF8 (bestKey.data(), (int) bestKey.size());
}

void VeltrixAudioProcessor::setSelectedProjectId (const juce::String& projectId)
{
    {
        const juce::ScopedLock sl (stateLock());
        auto& tree = getStateTree();
        // Choosing the project already selected changes nothing and sends no notification.
        if (tree.getProperty (StateKeys::selectedProjectId).toString() == projectId)
            return;

        tree.setProperty (StateKeys::selectedProjectId, projectId, nullptr);
        // Chosen under the same lock, so from the same projects model; with no versions the
        // version id becomes empty.
        tree.setProperty (StateKeys::selectedVersionId, findLatestVersionId (projectId).value_or (juce::String()), nullptr);
    }

    // Called outside the lock; clears the track, and with it the held pictures, unless the track
    // was already empty.
    setSelectedTrackId ({});
    triggerChange();
}

void VeltrixAudioProcessor::setSelectedTrackId (const juce::String& trackId)
{
    {
        const juce::ScopedLock sl (stateLock());
        if (getStateTree().getProperty (StateKeys::selectedTrackId).toString() == trackId)
            return;
    }

    // Every held picture is dropped before the new id is stored, even those the new track shares
    // with the old.
    clearPictures();

    {
        const juce::ScopedLock sl (stateLock());
        auto& tree = getStateTree();
        tree.setProperty (StateKeys::selectedTrackId, trackId, nullptr);

        // When status has no string userAccountId (null after sign-out, say) the stored account
        // becomes empty.
        const auto* account = findMember (findMember (&statusDocument, BridgeContract::statusRecord), Status::userAccountId);
        tree.setProperty (StateKeys::selectedUserAccountId,
                          account != nullptr && account->is_string() ? juce::String::fromUTF8 (account->get_ref<const std::string&>().c_str())
                                                                     : juce::String(),
                          nullptr);
    }

    if (trackId.isNotEmpty())
        loadSelectedTrackPictures();

    triggerChange();
}

void VeltrixAudioProcessor::loadSelectedTrackPictures()
{
    std::vector<juce::String> toDownload;
    std::vector<FullSizePicture> droppedImages, droppedImagesHD;
    std::vector<juce::String> droppedDataUrls;
    std::vector<HeldDataUrl> droppedDataUrlsHD;
    bool clearAll = false;
    {
        const juce::ScopedLock sl (stateLock());
        const auto& tree = getStateTree();
        // A tree without a mode counts as local, and local mode leaves the held pictures
        // untouched.
        const int mode = (int) tree.getProperty (StateKeys::mode, Modes::local);
        if (mode == Modes::local)
            return;

        const auto projectId = tree.getProperty (StateKeys::selectedProjectId).toString();
        const auto versionId = tree.getProperty (StateKeys::selectedVersionId).toString();
        const auto trackId = tree.getProperty (StateKeys::selectedTrackId).toString();

        const nlohmann::json* items = nullptr;
        // In account mode all three ids must be set before the lookup; other non-local modes look
        // up with them as they are. A missing track, non-object track or missing items clears
        // every picture.
        if (! (mode == Modes::account && (projectId.isEmpty() || versionId.isEmpty() || trackId.isEmpty())))
            if (const auto* track = findTrack (projectsDocument, projectId.toStdString(), versionId.toStdString(), trackId.toStdString());
                track != nullptr && track->is_object())
                items = findMember (track, "items");

        if (items == nullptr)
        {
            clearAll = true;
        }
        else
        {
            std::set<juce::String> trackPictures;
            if (items->is_object() || items->is_array())
            {
                // Only items of type "picture" with a string id count; one without a
                // high-resolution image held is queued for download.
                for (const auto& item : *items)
                {
                    const auto* type = findMember (&item, "type");
                    const auto* id = findMember (&item, "id");
                    if (type == nullptr || *type != "picture" || id == nullptr || ! id->is_string())
                        continue;

                    const auto pictureId = juce::String::fromUTF8 (id->get_ref<const std::string&>().c_str());
                    trackPictures.insert (pictureId);
                    if (pictureImagesHD.find (pictureId) == pictureImagesHD.end())
                        toDownload.push_back (pictureId);
                }
            }

            std::vector<juce::String> stale;
            for (const auto& [id, image] : pictureImages)
                if (trackPictures.count (id) == 0)
                    stale.push_back (id);

            // Released after the lock, so freeing large images never holds up audio.
            const auto takeOut = [] (auto& map, const juce::String& id, auto& into)
            {
                if (const auto it = map.find (id); it != map.end())
                {
                    into.push_back (std::move (it->second));
                    map.erase (it);
                }
            };
            for (const auto& id : stale)
            {
                takeOut (pictureImages, id, droppedImages);
                takeOut (pictureImagesHD, id, droppedImagesHD);
                takeOut (pictureDataUrls, id, droppedDataUrls);
                takeOut (pictureDataUrlsHD, id, droppedDataUrlsHD);
            }
        }
    }

    // clearPictures takes the lock itself, so it runs only after the block above released it.
    if (clearAll)
    {
        clearPictures();
        return;
    }

    // What was dropped goes when this returns, before the release is due.
    if (! droppedImages.empty() || ! droppedImagesHD.empty() || ! droppedDataUrls.empty() || ! droppedDataUrlsHD.empty())
        FreedMemoryRelease::shared().request();

    for (const auto& id : toDownload)
        downloadPicture (id);

    triggerChange ("pictures");
}
