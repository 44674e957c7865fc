#include "core/FullSizePicture.h"

#include "platform/files/CloseOnExecFile.h"
#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"

#include <cstring>

#include <sys/stat.h>

namespace
{
// Encoded picture bytes decoded and turned upright for this orientation; a
// null image when they do not decode.
juce::Image decodeUpright (const void* bytes, std::size_t size, int orientation)
{
    auto decoded = decodePicture (bytes, size);
    if (decoded.isValid() && orientation > 1)
        decoded = applyExifOrientation (decoded, orientation);
    return decoded;
}

// The data URL's picture, turned upright for this orientation; a null image
// when it does not decode.
juce::Image decodeDataUrl (const HeldDataUrl& dataUrl, int orientation)
{
    juce::MemoryBlock decodedText;
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (const auto* held = dataUrl.getHeldBytes(); held != nullptr)
    {
        bytes = held->data();
        size = held->size();
    }
    else
    {
        const auto text = dataUrl.toString();
        const char* comma = std::strchr (text.toRawUTF8(), ',');
        if (comma == nullptr || ! decodeBase64Strict (comma + 1, std::strlen (comma + 1), decodedText))
            return {};
        bytes = decodedText.getData();
        size = decodedText.getSize();
    }

    return decodeUpright (bytes, size, orientation);
}
} // namespace

FullSizePicture::FullSizePicture (const juce::Image& i)
    : image (i), width (i.isValid() ? i.getWidth() : 0), height (i.isValid() ? i.getHeight() : 0)
{
}

FullSizePicture FullSizePicture::encoded (const HeldDataUrl& dataUrl, int orientation, int width, int height)
{
    FullSizePicture picture;
    picture.dataUrl = dataUrl;
    picture.orientation = orientation;
    picture.width = std::max (0, width);
    picture.height = std::max (0, height);
    return picture;
}

FullSizePicture::FileStamp FullSizePicture::stampOf (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
        return {};

    FileStamp stamp;
    stamp.size = (juce::int64) info.st_size;
    stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    return stamp;
}

FullSizePicture FullSizePicture::ofFile (const juce::File& file, FileStamp stamp, int orientation, int width, int height,
                                         const HeldDataUrl& fallbackDataUrl)
{
    FullSizePicture picture;
    picture.sourceFile = std::make_shared<const SourceFile> (SourceFile { file, stamp });
    picture.dataUrl = fallbackDataUrl;
    picture.orientation = orientation;
    picture.width = std::max (0, width);
    picture.height = std::max (0, height);
    return picture;
}

juce::File FullSizePicture::getSourceFile() const
{
    return sourceFile != nullptr ? sourceFile->file : juce::File();
}

juce::Image FullSizePicture::readSourceFile() const
{
    // Read only while it is still the file that was decoded before, and never
    // more of it than it held then.
    const auto& source = *sourceFile;
    if (! source.stamp.isValid() || stampOf (source.file) != source.stamp)
        return {};

    juce::MemoryBlock bytes;
    if (! veltrix::readWholeFile (source.file, bytes, (std::size_t) source.stamp.size)
        || (juce::int64) bytes.getSize() != source.stamp.size)
        return {};

    auto decoded = decodeUpright (bytes.getData(), bytes.getSize(), orientation);
    if (! decoded.isValid() || decoded.getWidth() != width || decoded.getHeight() != height)
        return {};
    return decoded;
}

bool FullSizePicture::operator== (const FullSizePicture& other) const noexcept
{
    return image == other.image
        && dataUrl.sharesStorageWith (other.dataUrl)
        && sourceFile == other.sourceFile
        && orientation == other.orientation && width == other.width && height == other.height;
}

juce::Image FullSizePicture::getImage() const
{
    if (image.isValid())
        return image;

    if (sourceFile != nullptr)
    {
        if (auto fromFile = readSourceFile(); fromFile.isValid())
            return fromFile;

        // The file changed or is gone: the picture as the page has it, upright already.
        return dataUrl.isEmpty() ? juce::Image() : decodeDataUrl (dataUrl, 1);
    }

    if (dataUrl.isEmpty())
        return image;

    return decodeDataUrl (dataUrl, orientation);
}
