#include "platform/imaging/PictureAllocation.h"

#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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
// Pixel memory of large pictures, mapped on its own and offered to the kernel
// for huge pages: a picture's pixels are written once right after they are
// allocated, and faulting megabytes in 4 KB pages at a time costs more than
// decoding them on some systems (virtual machines above all). The region
// starts on a huge-page boundary and is as long as the pixels need; the tail
// that does not fill a huge page stays in small pages, so nothing is wasted.
class LargePicturePixelData final : public juce::ImagePixelData
{
public:
    static constexpr std::size_t hugePage = 2u << 20;

    // Null when the memory cannot be mapped.
    static LargePicturePixelData* create (juce::Image::PixelFormat format, int w, int h, bool clear)
    {
        const auto stride = (std::size_t) lineStrideFor (format, w);
        const auto bytes = stride * (std::size_t) h;
        const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
        const auto length = (bytes + page - 1) / page * page;

        auto* raw = static_cast<std::uint8_t*> (mmap (nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (raw == MAP_FAILED)
            return nullptr;

        auto* start = reinterpret_cast<std::uint8_t*> ((reinterpret_cast<std::uintptr_t> (raw) + hugePage - 1) & ~(std::uintptr_t) (hugePage - 1));
        if (start > raw)
            munmap (raw, (std::size_t) (start - raw));
        if (auto* end = raw + length + hugePage; end > start + length)
            munmap (start + length, (std::size_t) (end - (start + length)));

        madvise (start, length, MADV_HUGEPAGE);   // a hint; without it the pages are small ones
        (void) clear;                              // fresh anonymous pages read as zero

        try
        {
            return new LargePicturePixelData (format, w, h, start, length, (int) stride);
        }
        catch (const std::bad_alloc&)
        {
            munmap (start, length);
            return nullptr;
        }
    }

    ~LargePicturePixelData() override { munmap (pixels, length); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (std::size_t) x * (std::size_t) pixelStride + (std::size_t) y * (std::size_t) lineStride;
        bitmap.data = pixels + offset;
        bitmap.size = (std::size_t) height * (std::size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        juce::ImagePixelData::Ptr copy (create (pixelFormat, width, height, false));
        if (copy == nullptr)
            copy = juce::SoftwareImageType().create (pixelFormat, width, height, false);

        juce::Image target (copy);
        const juce::Image::BitmapData dest (target, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            std::memcpy (dest.getLinePointer (y), pixels + (std::size_t) y * (std::size_t) lineStride, (std::size_t) (width * pixelStride));
        return copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    // The software image type's layout: rows padded to 4 bytes.
    static int lineStrideFor (juce::Image::PixelFormat format, int w) { return (strideFor (format) * std::max (1, w) + 3) & ~3; }

private:
    LargePicturePixelData (juce::Image::PixelFormat format, int w, int h, std::uint8_t* p, std::size_t l, int stride)
        : juce::ImagePixelData (format, w, h), pixels (p), length (l), pixelStride (strideFor (format)), lineStride (stride)
    {
    }

    std::uint8_t* const pixels;
    const std::size_t length;
    const int pixelStride, lineStride;
};

// Pictures whose pixels take at least this much get their own mapping.
constexpr std::size_t largePictureBytes = 4u << 20;
} // namespace

juce::Image allocatePictureImage (juce::Image::PixelFormat format, int width, int height, bool clearPixels)
{
    if ((format != juce::Image::RGB && format != juce::Image::ARGB) || ! pictureSizeIsAcceptable (width, height))
        return {};

    try
    {
        if ((std::size_t) LargePicturePixelData::lineStrideFor (format, width) * (std::size_t) height >= largePictureBytes)
            if (auto* large = LargePicturePixelData::create (format, width, height, clearPixels))
                return juce::Image (juce::ImagePixelData::Ptr (large));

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
