#include "platform/imaging/GifPictureDecoder.h"

#include "platform/imaging/PictureAllocation.h"

#include <array>
#include <cstring>

namespace
{
// Bounds-checked reading of the GIF's bytes.
class ByteReader
{
public:
    ByteReader (const std::uint8_t* bytes, std::size_t count) noexcept : data (bytes), size (count) {}

    bool has (std::size_t count) const noexcept { return size - position >= count; }

    // Callers check has() first.
    std::uint8_t u8() noexcept { return data[position++]; }

    std::uint16_t le16() noexcept
    {
        const auto low = u8();
        return (std::uint16_t) (low | (u8() << 8));
    }

    const std::uint8_t* take (std::size_t count) noexcept
    {
        const auto* start = data + position;
        position += count;
        return start;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// Skips a chain of data sub-blocks up to and including its zero-length
// terminator; false when the bytes end first.
bool skipSubBlocks (ByteReader& in) noexcept
{
    for (;;)
    {
        if (! in.has (1))
            return false;

        const auto length = in.u8();

        if (length == 0)
            return true;

        if (! in.has (length))
            return false;

        in.take (length);
    }
}

struct ColourTable
{
    std::array<std::uint8_t, 256 * 3> rgb {};
    int entries = 0;
};

bool readColourTable (ByteReader& in, std::uint8_t flags, ColourTable& table) noexcept
{
    table.entries = 2 << (flags & 7);
    const auto bytes = (std::size_t) table.entries * 3;

    if (! in.has (bytes))
        return false;

    std::memcpy (table.rgb.data(), in.take (bytes), bytes);
    return true;
}

// The LZW code stream, read least significant bit first across the frame's
// data sub-blocks.
class CodeReader
{
public:
    explicit CodeReader (ByteReader& input) noexcept : in (input) {}

    // The next code of `width` bits (at most 12), or -1 when the sub-blocks
    // (terminator) or the bytes end first.
    int next (int width) noexcept
    {
        while (bitCount < width)
        {
            if (blockRemaining == 0)
            {
                if (ended || ! in.has (1))
                    return end();

                blockRemaining = in.u8();

                if (blockRemaining == 0)
                    return end();
            }

            if (! in.has (1))
                return end();

            bits |= (std::uint32_t) in.u8() << bitCount;
            bitCount += 8;
            --blockRemaining;
        }

        const auto code = (int) (bits & ((1u << width) - 1u));
        bits >>= width;
        bitCount -= width;
        return code;
    }

private:
    int end() noexcept
    {
        ended = true;
        return -1;
    }

    ByteReader& in;
    std::uint32_t bits = 0;
    int bitCount = 0;
    int blockRemaining = 0;
    bool ended = false;
};

// Where decoded colour indices go: rows in order, or in the four passes of an
// interlaced frame.
class PixelSink
{
public:
    PixelSink (const juce::Image& image, bool interlaced, const ColourTable& table, int transparentIndex)
        : pixels (image, juce::Image::BitmapData::writeOnly),
          isArgb (image.getFormat() == juce::Image::ARGB),
          interlace (interlaced),
          remaining ((std::int64_t) pixels.width * pixels.height)
    {
        for (int i = 0; i < 256; ++i)
        {
            juce::PixelARGB colour (255, 0, 0, 0); // beyond the table: opaque black

            if (i < table.entries)
                colour.setARGB (255, table.rgb[(size_t) i * 3], table.rgb[(size_t) i * 3 + 1], table.rgb[(size_t) i * 3 + 2]);

            if (i == transparentIndex)
                colour.setARGB (0, 0, 0, 0);

            argb[(size_t) i] = colour;
            rgb[(size_t) i].set (colour);
        }

        line = pixels.getLinePointer (0);
    }

    bool isFull() const noexcept { return remaining == 0; }

    // Set if the row walk ever left the frame (it cannot: the passes cover
    // every row exactly once); writing then stops.
    bool hasOverrun() const noexcept { return overrun; }

    void put (std::uint8_t index) noexcept
    {
        if (remaining == 0)
            return;

        if (isArgb)
            reinterpret_cast<juce::PixelARGB*> (line)[x] = argb[index];
        else
            reinterpret_cast<juce::PixelRGB*> (line)[x] = rgb[index];

        --remaining;

        if (++x == pixels.width && remaining > 0)
            nextRow();
    }

private:
    void nextRow() noexcept
    {
        x = 0;

        if (! interlace)
        {
            ++y;
        }
        else
        {
            static constexpr int firstRow[] = { 0, 4, 2, 1 };
            static constexpr int rowStep[]  = { 8, 8, 4, 2 };
            y += rowStep[pass];

            // Empty passes of short frames are skipped; `remaining` ends the
            // last pass before pass could run past 3.
            while (y >= pixels.height && pass < 3)
                y = firstRow[++pass];
        }

        if (y >= pixels.height)
        {
            overrun = true;
            remaining = 0;
            return;
        }

        line = pixels.getLinePointer (y);
    }

    const juce::Image::BitmapData pixels;
    const bool isArgb;
    const bool interlace;
    std::int64_t remaining;
    std::array<juce::PixelARGB, 256> argb;
    std::array<juce::PixelRGB, 256> rgb;
    std::uint8_t* line = nullptr;
    int x = 0, y = 0, pass = 0;
    bool overrun = false;
};

static_assert (sizeof (juce::PixelRGB) == 3 && sizeof (juce::PixelARGB) == 4, "pixel types must match the image strides");

// Decodes the LZW stream into the sink; true once every pixel is written.
bool decodeLzw (CodeReader& codes, int minimumCodeSize, PixelSink& sink) noexcept
{
    constexpr int maxCodes = 4096;
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;

    std::array<std::uint16_t, maxCodes> prefix {};
    std::array<std::uint8_t, maxCodes> suffix {};
    std::array<std::uint8_t, maxCodes + 1> stack {};

    int codeSize = minimumCodeSize + 1;
    int nextCode = clearCode + 2;
    int previous = -1;            // the last code emitted since the last clear
    std::uint8_t previousFirst = 0; // the first index of previous's string

    while (! sink.isFull())
    {
        const int code = codes.next (codeSize);

        if (code < 0 || code == endCode)
            return false;

        if (code == clearCode)
        {
            codeSize = minimumCodeSize + 1;
            nextCode = clearCode + 2;
            previous = -1;
            continue;
        }

        if (previous < 0)
        {
            if (code > clearCode)
                return false; // nothing in the table yet

            sink.put ((std::uint8_t) code);
            previous = code;
            previousFirst = (std::uint8_t) code;
            continue;
        }

        if (code > nextCode || (code == nextCode && nextCode >= maxCodes))
            return false;

        // The string of `code`, last index first. A code equal to nextCode
        // stands for previous's string followed by its own first index.
        std::size_t depth = 0;
        int walk = code;

        if (code == nextCode)
        {
            stack[depth++] = previousFirst;
            walk = previous;
        }

        // Each table entry's prefix is an earlier code, so this ends at a
        // root index within maxCodes steps.
        while (walk > endCode && depth < maxCodes)
        {
            stack[depth++] = suffix[(std::size_t) walk];
            walk = prefix[(std::size_t) walk];
        }

        if (walk >= clearCode)
            return false;

        const auto first = (std::uint8_t) walk;
        stack[depth++] = first;

        if (nextCode < maxCodes)
        {
            prefix[(std::size_t) nextCode] = (std::uint16_t) previous;
            suffix[(std::size_t) nextCode] = first;
            ++nextCode;

            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }

        while (depth > 0)
            sink.put (stack[--depth]);

        previous = code;
        previousFirst = first;
    }

    return ! sink.hasOverrun();
}

juce::Image decodeFirstFrame (ByteReader& in)
{
    if (! in.has (13))
        return {};

    const auto* signature = in.take (6);

    if (std::memcmp (signature, "GIF87a", 6) != 0 && std::memcmp (signature, "GIF89a", 6) != 0)
        return {};

    const auto screenWidth = in.le16();
    const auto screenHeight = in.le16();
    const auto screenFlags = in.u8();
    in.take (2); // background colour index, pixel shape

    if (screenWidth == 0 || screenHeight == 0)
        return {};

    ColourTable globalTable;

    if ((screenFlags & 0x80) != 0 && ! readColourTable (in, screenFlags, globalTable))
        return {};

    int transparentIndex = -1;

    for (;;)
    {
        if (! in.has (1))
            return {};

        const auto introducer = in.u8();

        if (introducer == 0x21) // extension
        {
            if (! in.has (1))
                return {};

            const auto label = in.u8();

            if (label == 0xF9 && in.has (5))
            {
                // Graphic control: a 4-byte first sub-block with the
                // transparency flag and index; it applies to the next frame.
                ByteReader peek = in;

                if (peek.u8() == 4)
                {
                    const auto flags = peek.u8();
                    peek.le16(); // delay
                    const auto index = peek.u8();
                    transparentIndex = (flags & 1) != 0 ? index : -1;
                }
            }

            if (! skipSubBlocks (in))
                return {};

            continue;
        }

        if (introducer != 0x2C) // not an image: the trailer or stray bytes
            return {};

        if (! in.has (9))
            return {};

        in.take (4); // frame position on the logical screen
        const auto width = in.le16();
        const auto height = in.le16();
        const auto frameFlags = in.u8();

        if (! pictureSizeIsAcceptable (width, height))
            return {};

        ColourTable localTable;
        const bool hasLocalTable = (frameFlags & 0x80) != 0;

        if (hasLocalTable && ! readColourTable (in, frameFlags, localTable))
            return {};

        const auto& table = hasLocalTable ? localTable : globalTable;

        if (table.entries == 0 || ! in.has (1))
            return {};

        const int minimumCodeSize = in.u8();

        if (minimumCodeSize < 1 || minimumCodeSize > 8)
            return {};

        const bool hasAlpha = transparentIndex >= 0;
        auto image = allocatePictureImage (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);

        if (! image.isValid())
            return {};

        image.getProperties()->set ("originalImageHadAlpha", hasAlpha);

        {
            PixelSink sink (image, (frameFlags & 0x40) != 0, table, transparentIndex);
            CodeReader codes (in);

            if (! decodeLzw (codes, minimumCodeSize, sink))
                return {};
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
        ByteReader in (data, size);
        return decodeFirstFrame (in);
    }
    catch (...)
    {
        return {};
    }
}
