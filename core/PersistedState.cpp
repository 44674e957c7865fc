/*
 * Writes and reads the state blob the host keeps. getStateInformation copies the tree, the JSON
 * part and the pictures under the state lock, then lays the blob out outside it. restoreState
 * reads the blob with BlobReader, checks the XML before parsing, swaps the tree in and ends the
 * work of a mode that changed. It then hands the JSON to restoreJsonPart and reads the picture
 * block. Pictures are decoded in parallel outside the lock and stored under it; in local mode
 * loadHDPictures then starts the full-size reload.
 */
#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/markup/MarkupTagEnd.h"
#include "core/NamesOnDisk.h"
#include "platform/imaging/PictureDecoder.h"
#include "platform/imaging/Utf8Validation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <cxxabi.h>

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;

// The state blob the host keeps in its project:
//   u32 A, A bytes of JUCE's binary XML block (the state tree),
//   u32 J, J bytes of JSON (account mode: the selected project; local mode: the picture records),
//   u32 N, then N times: id bytes + 0, u32 L, L bytes of one image file.
// All integers little-endian. Nothing read from a blob is trusted: every length
// is checked against the bytes that are really left.

namespace
{
// Written into the saved tree's pluginVersion property on every save.
constexpr int savedPluginVersion = 6;
constexpr int maxXmlNesting = 64;

// Reads blobs with bounds checks on every access.
struct BlobReader
{
    const uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;

    // Callers advance offset only by lengths checked against remaining(), so offset never passes
    // size.
    std::size_t remaining() const { return size - offset; }

    // Fewer than four bytes left reads as 0 and consumes them.
    int32_t readInt32()
    {
        if (remaining() < 4)
        {
            offset = size;
            return 0;
        }
        uint32_t v = 0;
        // Copying avoids an unaligned read; the swap turns the stored little-endian value into
        // host order.
        std::memcpy (&v, data + offset, 4);
        offset += 4;
        // The cast to signed makes lengths above 2^31 - 1 read as negative, which the callers' "<
        // 1" checks refuse.
        return (int32_t) juce::ByteOrder::swapIfBigEndian (v);
    }
};

// The saved tree is one element without children; anything nested deeper than
// this is not a state tree and would only cost the recursive XML parser stack.
// Elements that close themselves ("<a/>") open no level; comments, CDATA and
// quoted attribute values are passed over, since they may hold '<' and '>'.
bool xmlNestingIsShallow (const char* text, std::size_t length)
{
    const std::string_view xml (text, length);
    int depth = 0;

    for (std::size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        const auto rest = xml.substr (i);
        if (rest.rfind ("<!--", 0) == 0 || rest.rfind ("<![CDATA[", 0) == 0)
        {
            const auto end = xml.find (rest[2] == '-' ? "-->" : "]]>", i);
            if (end == std::string_view::npos)
                return true;   // unterminated: the parser refuses it
            // end points at the first character of the three-character terminator; plus two and
            // the loop's ++i lands just past its '>'.
            i = end + 2;
            continue;
        }

        if (i + 1 < length && text[i + 1] == '/')
        {
            // A closing tag ends one level; depth is only checked when it grows.
            --depth;
            continue;
        }

        // The end of this tag, passing over quoted attribute values.
        const auto close = findMarkupTagEnd (xml, i);
        // A tag with no end runs to the end of the text.
        const std::size_t j = close == std::string_view::npos ? length : close;

        // "<?xml ...?>" and "<!DOCTYPE ...>" open no level.
        const bool declaration = i + 1 < length && (text[i + 1] == '?' || text[i + 1] == '!');
        // j < length means j is the tag's '>', so the character before it tells whether the
        // element closes itself.
        const bool selfClosing = j < length && text[j - 1] == '/';

        // The 65th open level in a row refuses the whole text.
        if (! declaration && ! selfClosing && ++depth > maxXmlNesting)
            return false;

        // With the loop's ++i, scanning resumes just after the tag's '>'.
        i = j;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> readXmlBlock (const uint8_t* block, int blockSize)
{
    // The block must hold more than its eight-byte header: the expected four-byte marker, then the
    // text length.
    if (blockSize <= 8 || juce::ByteOrder::littleEndianInt (block) != 0x21324356)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (block + 4);
    if (textLength <= 0)
        return {};

    // The text length is clipped to the bytes the block really holds, so a larger claim reads no
    // further.
    const auto length = (std::size_t) std::min (blockSize - 8, textLength);
    const auto* text = reinterpret_cast<const char*> (block + 8);
    // Both checks run before getXmlFromBinary, so its parser only sees valid UTF-8 of bounded
    // nesting.
    if (! isValidUtf8 (text, length) || ! xmlNestingIsShallow (text, length))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (block, blockSize);
}

// A record from one entry of a saved local-mode JSON part; none when a field is missing or mistyped.
std::optional<PictureMetadata> recordFromJson (const nlohmann::json& entry)
{
    if (! entry.is_object())
        return {};

    const auto insertedAt = entry.find ("inserted_at");
    const auto type = entry.find ("type");
    const auto position = entry.find ("position");
    const auto description = entry.find ("description");

    // inserted_at and type must be strings; description may be absent, null or a string; position
    // must be a number or a boolean.
    if (insertedAt == entry.end() || ! insertedAt->is_string() || type == entry.end() || ! type->is_string())
        return {};
    if (description != entry.end() && ! description->is_string() && ! description->is_null())
        return {};
    if (position == entry.end() || ! (position->is_number() || position->is_boolean()))
        return {};

    PictureMetadata record;
    record.inserted_at = juce::String::fromUTF8 (insertedAt->get_ref<const std::string&>().c_str());
    record.type = juce::String::fromUTF8 (type->get_ref<const std::string&>().c_str());
    if (description != entry.end() && description->is_string())
        record.description = juce::String::fromUTF8 (description->get_ref<const std::string&>().c_str());

    if (position->is_boolean())
        record.position = position->get<bool>() ? 1 : 0;
    else if (position->is_number_integer())
        record.position = (int) std::clamp<int64_t> (position->is_number_unsigned()
                                                         ? (int64_t) std::min<uint64_t> (position->get<uint64_t>(), (uint64_t) std::numeric_limits<int64_t>::max())
                                                         : position->get<int64_t>(),
                                                     std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    else
    {
        // Other numbers are truncated toward zero and clamped, so -2.7 gives -2 and infinity gives
        // INT_MAX; NaN gives 0.
        const double value = std::trunc (position->get<double>());
        record.position = std::isnan (value) ? 0 : (int) std::clamp (value, (double) std::numeric_limits<int>::min(),
                                                                      (double) std::numeric_limits<int>::max());
    }

    return record;
}

} // namespace

//==============================================================================
void VeltrixAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Everything the blob needs is taken under the state lock; the blob itself is built after the
    // lock is released.
    juce::ValueTree copy;
    std::string jsonText;
    std::map<juce::String, FullSizePicture> images;
    std::map<juce::String, juce::String> dataUrls;
    bool dropPictures = false;

    {
        const juce::ScopedLock sl (stateLock());
        copy = valueTreeState.copyState();
        auto& live = getStateTree();
        const int mode = (int) live.getProperty (StateKeys::mode, Modes::account);

        if (mode == Modes::account)
        {
            const auto trackId = copy.getProperty (StateKeys::selectedTrackId).toString();
            // In account mode without a selected track, the copy's selection is cleared and the
            // pictures are dropped after the lock is released.
            if (trackId.isEmpty())
            {
                // Only the copy is cleared here; the live selection stays.
                clearSelection (copy);
                dropPictures = true;
            }
            else
            {
                const auto projectId = copy.getProperty (StateKeys::selectedProjectId).toString().toStdString();
                const auto versionId = copy.getProperty (StateKeys::selectedVersionId).toString().toStdString();
                const auto track = trackId.toStdString();

                const auto member = [] (const nlohmann::json* object, const std::string& key) -> const nlohmann::json*
                {
                    if (object == nullptr || ! object->is_object())
                        return nullptr;
                    const auto it = object->find (key);
                    return it == object->end() ? nullptr : &*it;
                };

                // member gives nullptr for a missing key or a non-object at any step, so a broken
                // chain just leaves the JSON part empty.
                const auto* project = member (member (&projectsDocument, "projects"), projectId);
                const auto* tracks = member (member (member (project, "versions"), versionId), "tracks");
                // The project's JSON is saved only when its selected version really holds the
                // selected track.
                if (member (tracks, track) != nullptr)
                    jsonText = project->dump();
            }
        }
        else if (mode == Modes::local)
        {
            // In local mode the live selection is cleared, not only the saved copy.
            clearSelection (live);
            // Records are written only while pictures are held; otherwise the JSON part has zero
            // bytes.
            if (! pictureImages.empty())
            {
                auto records = nlohmann::json::object();
                for (const auto& [id, record] : pictureMetadata)
                    records[id.toStdString()] = {
                        { "description", record.description ? nlohmann::json (record.description->toStdString()) : nlohmann::json() },
                        { "inserted_at", record.inserted_at.toStdString() },
                        { "position", record.position },
                        { "type", record.type.toStdString() },
                    };
                // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
                jsonText = records.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        }

        if (! dropPictures)
        {
            images = pictureImages;
            dataUrls = pictureDataUrls;
            // With no pictures held, the picture index in the tree is reset too.
            if (pictureImages.empty())
                resetPictureIndex();
        }
    }

    if (dropPictures)
    {
        // Done after the state lock is released.
        clearPictures();
        resetPictureIndex();
    }

    // These edits touch only the copy that is saved, not the live tree.
    copy.setProperty (StateKeys::pluginVersion, savedPluginVersion, nullptr);
    copy.removeProperty (StateKeys::dummy, nullptr);
    copy.removeProperty (StateKeys::trigger, nullptr);

    juce::MemoryBlock xmlBlock;
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, xmlBlock);

    // Each picture's bytes are the payload of its data URL, decoded straight
    // into the blob; a picture without a usable one gets a fresh JPEG.
    struct PictureSource
    {
        const juce::String* id;
        const char* base64 = nullptr;
        std::size_t base64Length = 0, size = 0;
        juce::MemoryBlock encoded;
    };
    std::vector<PictureSource> sources;
    sources.reserve (images.size());
    // Three u32 headers plus the XML and JSON bytes; each picture then adds its id, a NUL, a u32
    // and its bytes.
    size_t total = 4 + xmlBlock.getSize() + 4 + jsonText.size() + 4;

    for (const auto& [id, image] : images)
    {
        auto& source = sources.emplace_back();
        source.id = &id;
        // The payload is everything after the data URL's first comma; its decoded size is known
        // before decoding.
        if (const auto it = dataUrls.find (id); it != dataUrls.end())
            if (const char* comma = std::strchr (it->second.toRawUTF8(), ','))
            {
                source.base64 = comma + 1;
                source.base64Length = std::strlen (source.base64);
                source.size = decodedBase64Size (source.base64, source.base64Length);
            }
        total += id.getNumBytesAsUTF8() + 1 + 4 + source.size;
    }

    const auto encodeAfresh = [] (const FullSizePicture& picture, juce::MemoryBlock& bytes)
    {
        const auto image = picture.getImage();
        if (! image.isValid())
            return;
        juce::MemoryOutputStream jpeg (bytes, false);
        juce::JPEGImageFormat format;
        // A negative quality leaves JUCE's default quality.
        format.setQuality (-1.0f);
        format.writeImageToStream (image, jpeg);
    };

    // Each pass writes the whole layout from the start; a pass that finds a picture's size changed
    // corrects total and starts again. Each picture restarts the layout at most once, since its
    // fresh encoding is kept in source.encoded and written as is on the next pass.
    for (bool layoutHolds = false; ! layoutHolds;)
    {
        // The block is resized to total without clearing; every byte is then written.
        destData.setSize (total, false);
        auto* out = static_cast<uint8_t*> (destData.getData());
        const auto put = [&out] (const void* bytes, size_t size)
        {
            if (size > 0)
                std::memcpy (out, bytes, size);
            out += size;
        };
        const auto putUint32 = [&put] (size_t value)
        {
            const auto v = juce::ByteOrder::swapIfBigEndian ((uint32_t) value);
            put (&v, 4);
        };

        putUint32 (xmlBlock.getSize());
        put (xmlBlock.getData(), xmlBlock.getSize());
        putUint32 (jsonText.size());
        put (jsonText.data(), jsonText.size());
        putUint32 (images.size());

        layoutHolds = true;
        auto imageIt = images.begin();
        for (auto& source : sources)
        {
            const auto& image = (imageIt++)->second;
            // The id is written with its terminating NUL, as the reader expects.
            put (source.id->toRawUTF8(), source.id->getNumBytesAsUTF8() + 1);

            if (source.base64 != nullptr && source.size > 0)
            {
                // The length is written first; decoding fills exactly that many bytes after it.
                putUint32 (source.size);
                if (decodeBase64StrictInto (source.base64, source.base64Length, out, source.size))
                {
                    out += source.size;
                    continue;
                }

                // Not Base64 after all: encode the image afresh and lay the blob out again.
                source.base64 = nullptr;
                encodeAfresh (image, source.encoded);
                // total changes by the difference between the Base64 size and the fresh encoding's
                // size.
                total = total - source.size + source.encoded.getSize();
                source.size = source.encoded.getSize();
                layoutHolds = false;
                break;
            }

            // A picture without a usable data URL is encoded on first reach; an image that cannot
            // be encoded is written with length 0.
            if (source.encoded.isEmpty() && source.size == 0)
            {
                encodeAfresh (image, source.encoded);
                if (! source.encoded.isEmpty())
                {
                    total += source.encoded.getSize();
                    source.size = source.encoded.getSize();
                    layoutHolds = false;
                    break;
                }
            }

            putUint32 (source.encoded.getSize());
            put (source.encoded.getData(), source.encoded.getSize());
        }

        if (layoutHolds)
            jassert (out == static_cast<uint8_t*> (destData.getData()) + total);
    }
}


void VeltrixAudioProcessor::resetPictureIndex()
{
    // The picture index goes back to 0 and the pictures and positions properties are removed.
    const juce::ScopedLock sl (stateLock());
    auto& tree = getStateTree();
    tree.setProperty (StateKeys::imageIndex, 0, nullptr);
    tree.removeProperty (StateKeys::pictures, nullptr);
    tree.removeProperty (StateKeys::positions, nullptr);
}

//==============================================================================
void VeltrixAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        // Any exception thrown while restoring is absorbed here; whatever was applied before it
        // stays applied.
        restoreState (static_cast<const uint8_t*> (data), sizeInBytes);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        // A blob never takes the host down with it.
    }
}

void VeltrixAudioProcessor::restoreState (const uint8_t* data, int sizeInBytes)
{
    // Fewer than four bytes cannot hold even the XML length, so nothing changes.
    if (data == nullptr || sizeInBytes < 4)
        return;

    BlobReader blob { data, (std::size_t) sizeInBytes };
    const int32_t xmlLength = blob.readInt32();
    // A non-positive XML length or one beyond the blob ignores the whole blob.
    if (xmlLength < 1 || (std::size_t) xmlLength > blob.remaining())
        return;

    // A block that fails its checks gives no tree, and the live tree and mode stay as they are;
    // the offset still moves past the block, so the JSON and picture parts are read.
    const auto xml = readXmlBlock (data + blob.offset, xmlLength);
    blob.offset += (std::size_t) xmlLength;

    bool queueStart = false, stopReceiver = false;
    {
        const juce::ScopedLock sl (stateLock());
        auto& live = getStateTree();

        // The restored tree replaces the live one only when its tag matches the live tree's type.
        if (xml != nullptr && xml->hasTagName (live.getType().toString()))
        {
            const int modeBefore = (int) live.getProperty (StateKeys::mode, Modes::account);
            auto restored = juce::ValueTree::fromXml (*xml);
            live = restored;   // listeners on the live tree stay attached and hear of the redirection

            // Any saved mode other than local is stored as account, so 7 restores account mode.
            if ((int) live.getProperty (StateKeys::mode, Modes::account) == Modes::local)
            {
                live.setProperty (StateKeys::mode, Modes::local, nullptr);
                // Starting and stopping the receiver are only noted here and done after the lock
                // is released.
                queueStart = true;
            }
            else
            {
                live.setProperty (StateKeys::mode, Modes::account, nullptr);
                stopReceiver = true;
            }

            // Another mode ends the work of the one before, as a switch does:
            // nothing asked for under it is stored from now on.
            if (const int modeAfter = (int) live.getProperty (StateKeys::mode); modeAfter != modeBefore)
            {
                cancelWorkOfModeLeft (modeAfter);
                ++modeGeneration;
            }
        }
    }

    if (queueStart)
        queueEnableLocal();
    if (stopReceiver)
    {
        disableLocal();
        updateFromAnotherAccount();
    }

    // JSON part
    bool pictureBlockPresent = true;
    if (blob.remaining() > 0)
    {
        const int32_t jsonLength = blob.readInt32();
        // A claimed JSON length beyond the blob's bytes means the picture block is not read
        // either; a length of zero or less parses nothing and reads on.
        if (jsonLength >= 1 && (std::size_t) jsonLength > blob.remaining())
        {
            pictureBlockPresent = false;
        }
        else if (jsonLength >= 1)
        {
            const auto* text = reinterpret_cast<const char*> (data + blob.offset);
            blob.offset += (std::size_t) jsonLength;
            // Parsing without exceptions gives a discarded value on bad JSON, which
            // restoreJsonPart ignores.
            restoreJsonPart (nlohmann::json::parse (text, text + jsonLength, nullptr, false));
        }
    }

    // Picture block: read first, then decoded outside the lock over the
    // plug-in's picture threads (the host's thread takes part), stored under it.
    struct Entry
    {
        juce::String id;
        const uint8_t* bytes;
        std::size_t length;
        FullSizePicture picture;   // held as its data URL once it decoded
    };
    std::vector<Entry> entries;
    if (pictureBlockPresent && blob.remaining() > 0)
    {
        const int32_t count = blob.readInt32();
        // A negative count reads no entries; the loop also ends when the bytes run out.
        for (int32_t i = 0; i < count && blob.remaining() > 0; ++i)
        {
            const auto* idStart = reinterpret_cast<const char*> (data + blob.offset);
            const auto* idEnd = static_cast<const char*> (std::memchr (idStart, 0, blob.remaining()));
            // The id runs up to its NUL, or to the end of the blob when there is none.
            const auto idLength = idEnd != nullptr ? (std::size_t) (idEnd - idStart) : blob.remaining();
            const bool idIsText = isValidUtf8 (idStart, idLength);
            const auto id = idIsText ? juce::String::fromUTF8 (idStart, (int) idLength) : juce::String();
            blob.offset += idLength + (idEnd != nullptr ? 1 : 0);

            if (blob.remaining() < 4)
            {
                // Fewer than four bytes left for the length ends the loop.
                blob.offset = blob.size;
                continue;
            }
            const int32_t length = blob.readInt32();
            // An entry of length zero or less holds no bytes and is skipped.
            if (length < 1 || blob.remaining() == 0)
                continue;
            // A length beyond the bytes left ends the reading of the block.
            if ((std::size_t) length > blob.remaining())
                break;

            const auto* bytes = data + blob.offset;
            blob.offset += (std::size_t) length;

            if (! idIsText)
                continue;   // an id that is not text names no picture

            // The entry points into the host's blob and is used only before this call returns.
            entries.push_back ({ id, bytes, (std::size_t) length, {} });
        }
    }

    // Each picture is decoded once, to know that it can be shown and its size;
    // the pixels are not kept.
    fullSizeReload.runInParallel ((int) entries.size(), [&entries] (int i)
    {
        // A picture that fails to decode keeps an invalid FullSizePicture and is skipped when
        // storing.
        auto& entry = entries[(std::size_t) i];
        if (const auto image = decodePicture (entry.bytes, entry.length); image.isValid())
            entry.picture = FullSizePicture::encoded (makeJpegDataUrl (entry.bytes, entry.length), 1,
                                                      image.getWidth(), image.getHeight());
    });

    std::map<juce::String, FullSizePicture> oldImages;
    std::map<juce::String, juce::String> oldDataUrls;
    int mode = Modes::account;
    {
        const juce::ScopedLock sl (stateLock());
        // The old maps leave under the lock but are destroyed when this method returns, after the
        // lock is released.
        std::swap (oldImages, pictureImages);
        std::swap (oldDataUrls, pictureDataUrls);

        for (auto& entry : entries)
        {
            if (! entry.picture.isValid())
                continue;   // undecodable: skipped
            pictureDataUrls[entry.id] = entry.picture.getDataUrl().toString();
            // With a repeated id, the later entry replaces the earlier one.
            pictureImages[entry.id] = std::move (entry.picture);
        }

        auto& live = getStateTree();
        // A non-zero uniqueId value overrides the restored tree; otherwise an existing value is
        // stored again as an int.
        if (const auto id = uniqueId.load(); id != 0)
            live.setProperty (StateKeys::uniqueId, id, nullptr);
        else if (live.hasProperty (StateKeys::uniqueId))
            live.setProperty (StateKeys::uniqueId, (int) live.getProperty (StateKeys::uniqueId), nullptr);

        mode = (int) getStateTree().getProperty (StateKeys::mode, Modes::account);
    }

    triggerChange();
    triggerChange ("pictures");

    if (mode == Modes::local)
        loadHDPictures();
    else
        fullSizeReload.cancel();   // the pictures it would bring back are gone
}

void VeltrixAudioProcessor::restoreJsonPart (const nlohmann::json& parsed)
{
    // Bad JSON changes nothing.
    if (parsed.is_discarded())
        return;

    const juce::ScopedLock sl (stateLock());
    auto& live = getStateTree();
    const int mode = (int) live.getProperty (StateKeys::mode, Modes::account);

    if (mode == Modes::account)
    {
        const auto projectId = live.getProperty (StateKeys::selectedProjectId).toString();
        // In account mode the part is kept only with a full selection and a JSON object; it is
        // stored under projects[projectId], creating the containers when they are missing.
        if (projectId.isEmpty() || live.getProperty (StateKeys::selectedVersionId).toString().isEmpty()
            || live.getProperty (StateKeys::selectedTrackId).toString().isEmpty() || ! parsed.is_object())
            return;

        if (! projectsDocument.is_object())
            projectsDocument = nlohmann::json::object();
        auto& projects = projectsDocument["projects"];
        if (! projects.is_object())
            projects = nlohmann::json::object();
        projects[projectId.toStdString()] = parsed;
    }
    else if (mode == Modes::local)
    {
        // In local mode the records are replaced: object keys become picture ids, array entries
        // get ids "0", "1" and so on, and entries recordFromJson refuses are dropped.
        pictureMetadata.clear();

        const auto restore = [this] (const std::string& key, const nlohmann::json& value)
        {
            if (auto record = recordFromJson (value))
                pictureMetadata[juce::String::fromUTF8 (key.c_str())] = std::move (*record);
        };

        if (parsed.is_object())
            for (const auto& [key, value] : parsed.items())
                restore (key, value);
        else if (parsed.is_array())
            for (std::size_t i = 0; i < parsed.size(); ++i)
                restore (std::to_string (i), parsed[i]);
    }
}

//==============================================================================
void VeltrixAudioProcessor::loadHDPictures()
{
    // Without a save folder, or with one that is not a directory, any running reload is cancelled
    // and nothing starts.
    if (getSetting (AppProperty::localSaveFolder).isEmpty())
    {
        fullSizeReload.cancel();
        return;
    }

    const auto folder = getLocalFolderFile (false);
    if (! folder.isDirectory())
    {
        fullSizeReload.cancel();
        return;
    }

    std::vector<FullSizeReload::Picture> pictures;
    {
        // The list of held pictures is taken under the lock; the reload starts after the lock is
        // released.
        const juce::ScopedLock sl (stateLock());
        pictures.reserve (pictureImages.size());
        for (const auto& [id, image] : pictureImages)
            pictures.push_back ({ id, image });
    }

    fullSizeReload.start (folder, std::move (pictures));
}
