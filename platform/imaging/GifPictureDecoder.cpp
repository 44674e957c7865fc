#include "platform/imaging/GifPictureDecoder.h"

#include "platform/imaging/PictureAllocation.h"
#include "platform/threading/WorkCancellation.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>
#include <cxxabi.h>

namespace
{
// The bytes giflib reads through its input callback.
struct MemoryInput
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

int readFromMemory (GifFileType* gif, GifByteType* destination, int wanted) noexcept
{
    auto& in = *static_cast<MemoryInput*> (gif->UserData);

    if (wanted <= 0)
        return 0;

    const auto count = std::min ((std::size_t) wanted, in.size - in.position);
    std::memcpy (destination, in.data + in.position, count);
    in.position += count;
    return (int) count;
}

struct GifCloser
{
    void operator() (GifFileType* gif) const noexcept { DGifCloseFile (gif, nullptr); }
};

using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The colour of every index for the frame: table entries, opaque black
// beyond the table, transparent black for the transparent index.
struct Palette
{
    Palette (const ColorMapObject& table, int transparentIndex) noexcept
    {
        for (int i = 0; i < 256; ++i)
        {
            juce::PixelARGB colour (255, 0, 0, 0);

            if (i < table.ColorCount)
            {
                const auto& c = table.Colors[i];
                colour.setARGB (255, c.Red, c.Green, c.Blue);
            }

            if (i == transparentIndex)
                colour.setARGB (0, 0, 0, 0);

            argb[(size_t) i] = colour;
            rgb[(size_t) i].set (colour);
        }
    }

    std::array<juce::PixelARGB, 256> argb;
    std::array<juce::PixelRGB, 256> rgb;
};

static_assert (sizeof (juce::PixelRGB) == 3 && sizeof (juce::PixelARGB) == 4, "pixel types must match the image strides");

// The frame's rows in the order its data holds them: top to bottom, or the
// four passes of an interlaced frame.
std::vector<int> rowOrder (int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve ((size_t) height);

    if (! interlaced)
    {
        for (int y = 0; y < height; ++y)
            rows.push_back (y);

        return rows;
    }

    static constexpr int firstRow[] = { 0, 4, 2, 1 };
    static constexpr int rowStep[]  = { 8, 8, 4, 2 };

    for (int pass = 0; pass < 4; ++pass)
        for (int y = firstRow[pass]; y < height; y += rowStep[pass])
            rows.push_back (y);

    return rows;
}

bool hasGifSignature (const std::uint8_t* data, std::size_t size) noexcept
{
    return size >= 6 && (std::memcmp (data, "GIF87a", 6) == 0 || std::memcmp (data, "GIF89a", 6) == 0);
}

juce::Image decodeFirstFrame (const std::uint8_t* data, std::size_t size)
{
    // giflib itself only looks at "GIF".
    if (! hasGifSignature (data, size))
        return {};

    MemoryInput input { data, size };
    GifHandle gif (DGifOpen (&input, readFromMemory, nullptr));

    if (gif == nullptr || gif->SWidth <= 0 || gif->SHeight <= 0)
        return {};

    int transparentIndex = NO_TRANSPARENT_COLOR;

    for (;;)
    {
        GifRecordType record = UNDEFINED_RECORD_TYPE;

        if (DGifGetRecordType (gif.get(), &record) != GIF_OK)
            return {}; // the bytes end, or a block of no known kind

        if (record == EXTENSION_RECORD_TYPE)
        {
            int label = 0;
            GifByteType* block = nullptr;

            if (DGifGetExtension (gif.get(), &label, &block) != GIF_OK)
                return {};

            // A graphic control extension applies to the next frame; one
            // whose first sub-block is not 4 bytes long changes nothing.
            GraphicsControlBlock control {};

            if (label == GRAPHICS_EXT_FUNC_CODE && block != nullptr
                && DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
                transparentIndex = control.TransparentColor;

            while (block != nullptr)
                if (DGifGetExtensionNext (gif.get(), &block) != GIF_OK)
                    return {};

            continue;
        }

        if (record != IMAGE_DESC_RECORD_TYPE)
            return {}; // the trailer before any frame

        const auto descriptorStart = input.position;

        if (DGifGetImageDesc (gif.get()) != GIF_OK)
            return {};

        const auto& frame = gif->Image;
        const int width = frame.Width, height = frame.Height;

        if (! pictureSizeIsAcceptable (width, height))
            return {};

        const auto* table = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;

        if (table == nullptr)
            return {};

        // giflib has just read the LZW minimum code size, the byte after the
        // descriptor and the local table; it takes 0 as well, which no
        // encoder writes.
        const auto codeSizeAt = descriptorStart + 9 + (frame.ColorMap != nullptr ? (std::size_t) frame.ColorMap->ColorCount * 3 : 0);

        if (input.position != codeSizeAt + 1 || data[codeSizeAt] < 1 || data[codeSizeAt] > 8)
            return {};

        const bool hasAlpha = transparentIndex != NO_TRANSPARENT_COLOR;
        auto image = allocatePictureImage (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);

        if (! image.isValid())
            return {};

        image.getProperties()->set ("originalImageHadAlpha", hasAlpha);

        {
            const Palette palette (*table, transparentIndex);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            std::vector<GifPixelType> indices ((size_t) width);

            // The last row also reads the frame's remaining sub-blocks up to
            // its terminator. A decode that is no longer wanted ends early.
            int rowsRead = 0;
            for (const auto y : rowOrder (height, frame.Interlace))
            {
                if (DGifGetLine (gif.get(), indices.data(), width) != GIF_OK
                    || (++rowsRead % 16 == 0 && isWorkCancelled()))
                    return {};

                auto* line = pixels.getLinePointer (y);

                if (hasAlpha)
                    for (int x = 0; x < width; ++x)
                        reinterpret_cast<juce::PixelARGB*> (line)[x] = palette.argb[indices[(size_t) x]];
                else
                    for (int x = 0; x < width; ++x)
                        reinterpret_cast<juce::PixelRGB*> (line)[x] = palette.rgb[indices[(size_t) x]];
            }
        }

        return image;
    }
}
} // namespace

juce::Image decodeGifPicture (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return {};

    try
    {
        return decodeFirstFrame (data, size);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        return {};
    }
}
