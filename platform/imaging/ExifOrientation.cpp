#include "platform/imaging/ExifOrientation.h"

#include "platform/imaging/PictureAllocation.h"
#include "platform/threading/WorkCancellation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
//==============================================================================
// Readers bound to one TIFF block and its byte order. Every read is checked
// against the block's size; a read that does not fit yields 0.
class TiffReader
{
public:
    TiffReader (const std::uint8_t* blockIn, std::size_t sizeIn, bool littleEndianIn) noexcept
        : block (blockIn), size (sizeIn), littleEndian (littleEndianIn) {}

    std::uint16_t read16 (std::uint64_t offset) const noexcept
    {
        if (offset > size || size - offset < 2)
            return 0;

        const auto* p = block + offset;
        return littleEndian ? (std::uint16_t) (p[0] | (p[1] << 8))
                            : (std::uint16_t) ((p[0] << 8) | p[1]);
    }

    // The offset of the first image file directory, at offset 4.
    std::uint32_t readDirectoryOffset() const noexcept
    {
        if (size < 8)
            return 0;

        const auto* p = block + 4;
        return littleEndian ? ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24))
                            : (((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3]);
    }

private:
    const std::uint8_t* block;
    std::size_t size;
    bool littleEndian;
};

constexpr std::uint16_t orientationTag = 0x0112;
} // namespace

//==============================================================================
int readTiffOrientation (const void* blockIn, std::size_t n) noexcept
{
    const auto* block = static_cast<const std::uint8_t*> (blockIn);

    if (block == nullptr || n < 8)
        return 1;

    bool littleEndian;

    if (block[0] == 'I' && block[1] == 'I')
        littleEndian = true;
    else if (block[0] == 'M' && block[1] == 'M')
        littleEndian = false;
    else
        return 1;

    const TiffReader reader (block, n, littleEndian);

    if (reader.read16 (2) != 42)
        return 1;

    // 64-bit arithmetic: directory offsets near 2^32 cannot wrap around.
    const std::uint64_t directory = reader.readDirectoryOffset();

    if (directory + 2 > n)
        return 1;

    const std::uint16_t count = reader.read16 (directory);

    for (std::uint16_t i = 0; i < count; ++i)
    {
        const std::uint64_t entry = directory + 2 + 12 * (std::uint64_t) i;

        if (entry + 12 > n)
            return 1;

        if (reader.read16 (entry) == orientationTag)
        {
            // The first two bytes of the value field; type and count are ignored.
            const auto value = reader.read16 (entry + 8);
            return (value >= 1 && value <= 8) ? (int) value : 1;
        }
    }

    return 1;
}

int readExifOrientation (const void* dataIn, std::size_t size) noexcept
{
    const auto* data = static_cast<const std::uint8_t*> (dataIn);

    if (data == nullptr || size < 6 || data[0] != 0xFF || data[1] != 0xD8)
        return 1;

    // Invariant at the top of the loop: p + 4 <= size (true for p = 2 since
    // size >= 6, and checked before every later step), so the marker pair and
    // the length field can be read.
    std::size_t p = 2;

    for (;;)
    {
        if (data[p] != 0xFF)
            return 1;

        const auto marker = data[p + 1];

        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan
            return 1;

        const std::size_t length = ((std::size_t) data[p + 2] << 8) | data[p + 3];

        if (length < 2)
            return 1;

        const std::size_t end = p + 2 + length; // cannot overflow: p < size, length < 65536

        if (end > size)
            return 1;

        if (marker == 0xE1 && p + 10 <= size
            && std::memcmp (data + p + 4, "Exif\0\0", 6) == 0)
        {
            // The first Exif block ends the search, whatever it holds.
            if (length < 16)
                return 1;

            return readTiffOrientation (data + p + 10, length - 8);
        }

        if (end + 4 > size)
            return 1;

        p = end;
    }
}

//==============================================================================
namespace
{
// Copies pixels of `bytesPerPixel` bytes from source to destination following
// a linear map: destination (x, y) takes the source pixel at
// origin + x * stepX + y * stepY (byte offsets into the source data). Works in
// square tiles so that the transposing orientations (5..8), which walk the
// source by columns, stay within the cache. False when the work was cancelled
// part way (see WorkCancellation).
template <int bytesPerPixel>
bool copyTransformed (const juce::Image::BitmapData& src, const juce::Image::BitmapData& dst,
                      std::ptrdiff_t origin, std::ptrdiff_t stepX, std::ptrdiff_t stepY) noexcept
{
    constexpr int tile = 64;
    const auto* srcBase = src.data;

    for (int ty = 0; ty < dst.height; ty += tile)
    {
        if (isWorkCancelled())
            return false;

        const int yEnd = std::min (ty + tile, dst.height);

        for (int tx = 0; tx < dst.width; tx += tile)
        {
            const int xEnd = std::min (tx + tile, dst.width);

            for (int y = ty; y < yEnd; ++y)
            {
                auto* out = dst.getPixelPointer (tx, y);
                // Offsets are kept as integers so that no pointer is ever formed
                // outside the source data (the step after a row's last pixel).
                auto offset = origin + (std::ptrdiff_t) tx * stepX + (std::ptrdiff_t) y * stepY;

                for (int x = tx; x < xEnd; ++x)
                {
                    std::memcpy (out, srcBase + offset, bytesPerPixel);
                    out += bytesPerPixel;
                    offset += stepX;
                }
            }
        }
    }
    return true;
}
} // namespace

juce::Image applyExifOrientation (const juce::Image& image, int orientation)
{
    return applyExifOrientation (image, orientation, {});
}

juce::Image applyExifOrientation (const juce::Image& image, int orientation, juce::Image recycled)
{
    if (orientation < 2 || orientation > 8 || ! image.isValid())
        return image;

    const int w = image.getWidth();
    const int h = image.getHeight();
    const bool swapsSides = orientation >= 5;
    const int resultWidth = swapsSides ? h : w;
    const int resultHeight = swapsSides ? w : h;

    const bool reusable = canRefillPictureImage (recycled, image.getFormat(), resultWidth, resultHeight);
    if (! reusable)
        recycled = {};   // its memory goes back before the new image takes some

    juce::Image result = reusable ? std::move (recycled)
                                  : juce::Image (image.getFormat(), resultWidth, resultHeight, false, juce::NativeImageType());

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

    // Source coordinates as linear functions of the destination's:
    // sx = sx0 + x * sxx + y * sxy,  sy = sy0 + x * syx + y * syy.
    int sx0 = 0, sxx = 1, sxy = 0, sy0 = 0, syx = 0, syy = 1;

    switch (orientation)
    {
        case 2: sx0 = w - 1; sxx = -1; sxy =  0; sy0 = 0;     syx =  0; syy =  1; break; // mirror left-right
        case 3: sx0 = w - 1; sxx = -1; sxy =  0; sy0 = h - 1; syx =  0; syy = -1; break; // rotate 180
        case 4: sx0 = 0;     sxx =  1; sxy =  0; sy0 = h - 1; syx =  0; syy = -1; break; // mirror top-bottom
        case 5: sx0 = 0;     sxx =  0; sxy =  1; sy0 = 0;     syx =  1; syy =  0; break; // transpose
        case 6: sx0 = 0;     sxx =  0; sxy =  1; sy0 = h - 1; syx = -1; syy =  0; break; // rotate 90 cw
        case 7: sx0 = w - 1; sxx =  0; sxy = -1; sy0 = h - 1; syx = -1; syy =  0; break; // transverse
        case 8: sx0 = w - 1; sxx =  0; sxy = -1; sy0 = 0;     syx =  1; syy =  0; break; // rotate 90 ccw
        default: break;
    }

    const bool rawCopyPossible = src.pixelFormat == dst.pixelFormat
                              && src.pixelStride == dst.pixelStride
                              && (src.pixelStride == 1 || src.pixelStride == 3 || src.pixelStride == 4);

    if (! rawCopyPossible)
    {
        // Unusual image types only: per-pixel colour access.
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x)
                dst.setPixelColour (x, y, src.getPixelColour (sx0 + x * sxx + y * sxy,
                                                              sy0 + x * syx + y * syy));
        return result;
    }

    const std::ptrdiff_t ps = src.pixelStride;
    const std::ptrdiff_t ls = src.lineStride;
    const std::ptrdiff_t origin = (std::ptrdiff_t) sx0 * ps + (std::ptrdiff_t) sy0 * ls;
    const std::ptrdiff_t stepX = (std::ptrdiff_t) sxx * ps + (std::ptrdiff_t) syx * ls;
    const std::ptrdiff_t stepY = (std::ptrdiff_t) sxy * ps + (std::ptrdiff_t) syy * ls;

    bool copied = false;
    switch (src.pixelStride)
    {
        case 1:  copied = copyTransformed<1> (src, dst, origin, stepX, stepY); break;
        case 3:  copied = copyTransformed<3> (src, dst, origin, stepX, stepY); break;
        default: copied = copyTransformed<4> (src, dst, origin, stepX, stepY); break;
    }

    return copied ? result : juce::Image();
}
