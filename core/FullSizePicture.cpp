#include "core/FullSizePicture.h"

#include "network/PictureFetch.h"
#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"

#include <cstring>
#include <new>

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

namespace
{
// How a picture's own file is read: capped like a download, never through a
// symbolic link, and only while it is the file expected.
veltrix::WholeFileRead pictureFileRead (const veltrix::FileIdentity& expected)
{
    veltrix::WholeFileRead how;
    how.maxBytes = maxPictureBodyBytes;
    how.refuseSymbolicLink = true;
    how.expected = expected;
    return how;
}
} // namespace

bool FullSizePicture::readFile (const juce::File& file, juce::MemoryBlock& bytes,
                                const veltrix::FileIdentity& expected, veltrix::FileIdentity* readFrom)
{
    return veltrix::readWholeFile (file, bytes, pictureFileRead (expected), readFrom);
}

bool FullSizePicture::readFile (const juce::File& file, MappedBlock& bytes,
                                const veltrix::FileIdentity& expected, veltrix::FileIdentity* readFrom)
{
    return veltrix::readWholeFile (file, bytes, pictureFileRead (expected), readFrom);
}

FullSizePicture FullSizePicture::ofFile (const juce::File& file, const veltrix::FileIdentity& identity, int orientation,
                                         int width, int height, const HeldDataUrl& fallbackDataUrl)
{
    FullSizePicture picture;
    picture.sourceFile = std::make_shared<const SourceFile> (SourceFile { file, identity });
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
    // Read only while the name still leads to the very file that was decoded
    // before, unchanged, and so never more of it than it held then.
    const auto& source = *sourceFile;
    juce::MemoryBlock bytes;
    try
    {
        if (! source.identity.isValid() || ! readFile (source.file, bytes, source.identity))
            return {};
    }
    catch (const std::bad_alloc&)
    {
        return {};   // no room for the file's bytes now: the data URL stands in
    }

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
