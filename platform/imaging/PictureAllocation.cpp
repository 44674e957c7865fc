#include "platform/imaging/PictureAllocation.h"

#include <cstring>
#include <new>

bool pictureSizeIsAcceptable (std::int64_t width, std::int64_t height) noexcept
{
    return width >= 1 && height >= 1
        && width <= maxPictureSide && height <= maxPictureSide
        && width * height <= maxPicturePixels;
}

namespace
{
int strideFor (juce::Image::PixelFormat format)
{
    return format == juce::Image::RGB ? 3 : 4;
}

// The image, when its pixel memory exists and has the stride the decoders
// write; otherwise null.
juce::Image checked (juce::Image image, juce::Image::PixelFormat format)
{
    if (! image.isValid() || image.getFormat() != format)
        return {};

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    if (data.data == nullptr || data.pixelStride != strideFor (format))
        return {};

    return image;
}
} // namespace

juce::Image allocatePictureImage (juce::Image::PixelFormat format, int width, int height, bool clearPixels)
{
    if ((format != juce::Image::RGB && format != juce::Image::ARGB) || ! pictureSizeIsAcceptable (width, height))
        return {};

    try
    {
        // The framework's own loaders make native images; where a platform's
        // native type lays pixels out differently, fall back to the software type.
        if (auto image = checked (juce::Image (format, width, height, clearPixels), format); image.isValid())
            return image;

        return checked (juce::Image (format, width, height, clearPixels, juce::SoftwareImageType()), format);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

bool canRefillPictureImage (const juce::Image& image, juce::Image::PixelFormat format, int width, int height)
{
    return image.isValid() && image.getReferenceCount() == 1 && image.getFormat() == format
        && image.getWidth() == width && image.getHeight() == height;
}

juce::Image reusePictureImage (juce::Image recycled, juce::Image::PixelFormat format, int width, int height, bool clearPixels)
{
    if (canRefillPictureImage (recycled, format, width, height) && pictureSizeIsAcceptable (width, height))
    {
        if (auto image = checked (std::move (recycled), format); image.isValid())
        {
            if (clearPixels)
            {
                const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < height; ++y)
                    std::memset (data.getLinePointer (y), 0, (std::size_t) width * (std::size_t) data.pixelStride);
            }
            return image;
        }
    }

    recycled = {};   // its memory goes back before the new image takes some
    return allocatePictureImage (format, width, height, clearPixels);
}
