#include "core/FullSizePicture.h"

#include "platform/imaging/Base64Codec.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"

#include <cstring>

FullSizePicture::FullSizePicture (const juce::Image& i)
    : image (i), width (i.isValid() ? i.getWidth() : 0), height (i.isValid() ? i.getHeight() : 0)
{
}

FullSizePicture FullSizePicture::encoded (const juce::String& dataUrl, int orientation, int width, int height)
{
    FullSizePicture picture;
    picture.dataUrl = dataUrl;
    picture.orientation = orientation;
    picture.width = std::max (0, width);
    picture.height = std::max (0, height);
    return picture;
}

FullSizePicture FullSizePicture::encoded (juce::MemoryBlock bytes, int orientation, int width, int height)
{
    FullSizePicture picture;
    picture.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
    picture.orientation = orientation;
    picture.width = std::max (0, width);
    picture.height = std::max (0, height);
    return picture;
}

bool FullSizePicture::operator== (const FullSizePicture& other) const noexcept
{
    return image == other.image
        && dataUrl.getCharPointer().getAddress() == other.dataUrl.getCharPointer().getAddress()
        && fileBytes == other.fileBytes
        && orientation == other.orientation && width == other.width && height == other.height;
}

juce::Image FullSizePicture::getImage() const
{
    if (image.isValid())
        return image;

    if (fileBytes != nullptr)
    {
        auto decoded = decodePicture (fileBytes->getData(), fileBytes->getSize());
        if (decoded.isValid() && orientation > 1)
            decoded = applyExifOrientation (decoded, orientation);
        return decoded;
    }

    if (dataUrl.isEmpty())
        return image;

    const char* comma = std::strchr (dataUrl.toRawUTF8(), ',');
    if (comma == nullptr)
        return {};

    juce::MemoryBlock bytes;
    if (! decodeBase64Strict (comma + 1, std::strlen (comma + 1), bytes))
        return {};

    auto decoded = decodePicture (bytes.getData(), bytes.getSize());
    if (decoded.isValid() && orientation > 1)
        decoded = applyExifOrientation (decoded, orientation);
    return decoded;
}
