/*
 * Builds single-frame GIF89a files in memory from a GifPicture, along with the pixels a decoder
 * should produce from them. encodeGif writes the header and logical screen, an optional global
 * table padded to a power of two, the caller's extension blocks, a graphic control extension when
 * a transparent index is set, and one image descriptor with an optional local table and interlace
 * flag. It then writes the LZW code stream split into sub-blocks, a zero terminator and the
 * trailer. frameEndByte records the offset of that terminator. expectedGifPixel reads the same
 * picture fields to predict each decoded pixel.
 */
#include "support/GifFixtures.h"

#include <algorithm>

namespace veltrix::test
{
namespace
{
// Counts significant bits: 5 gives 3 and 0 gives 0.
int bitLength (int value)
{
    int bits = 0;

    while (value > 0)
    {
        ++bits;
        value >>= 1;
    }

    return bits;
}

// Finds the smallest bits of at least 1 for which 2^bits reaches entries: 5 entries give 3 (8
// slots), and 0, 1 or 2 give 1.
int tableBits (size_t entries)
{
    int bits = 1;

    while ((size_t) (2 << (bits - 1)) < entries)
        ++bits;

    return bits; // the table holds 2 << (bits - 1) entries
}

struct BitWriter
{
    Bytes bytes;
    std::uint32_t pending = 0;
    int pendingBits = 0;

    void write (int code, int width)
    {
        // Codes are packed least significant bit first; with width at most 12 and fewer than 8
        // bits pending, everything fits in 32 bits.
        pending |= (std::uint32_t) code << pendingBits;
        pendingBits += width;

        while (pendingBits >= 8)
        {
            bytes.push_back ((std::uint8_t) pending);
            pending >>= 8;
            pendingBits -= 8;
        }
    }

    void finish()
    {
        // A final partial byte is written with its unused high bits zero.
        if (pendingBits > 0)
            bytes.push_back ((std::uint8_t) pending);

        pending = 0;
        pendingBits = 0;
    }
};

// LZW as GIF uses it. The code width for each code follows what the decoder
// has in its table at that point: one entry behind the encoder.
struct LzwResult
{
    Bytes data;
};

LzwResult compress (const std::vector<std::uint8_t>& indices, int minimumCodeSize, bool clearWhenFull)
{
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    constexpr int maxCodes = 4096;

    // One slot for every prefix code and byte index; -1 means the string has no code yet.
    std::vector<std::int16_t> next ((size_t) maxCodes * 256, -1); // (prefix code, index) -> code
    BitWriter out;
    int nextCode = clearCode + 2;

    // With minimum code size 2 the clear code is 4 and nextCode starts at 6, so the width is
    // bitLength(5) = 3; it becomes 4 once nextCode reaches 9.
    auto width = [&] { return std::min (12, bitLength (nextCode - 1)); };
    auto reset = [&]
    {
        std::fill (next.begin(), next.end(), (std::int16_t) -1);
        nextCode = clearCode + 2;
    };

    out.write (clearCode, width());
    // Empty input leaves prefix at -1, so only the clear and end codes are written.
    int prefix = indices.empty() ? -1 : indices[0];

    for (size_t i = 1; i < indices.size(); ++i)
    {
        const auto k = indices[i];
        auto& entry = next[(size_t) prefix * 256 + k];

        if (entry >= 0)
        {
            prefix = entry;
            continue;
        }

        out.write (prefix, width());

        // Once all 4096 codes are taken no more entries are added, and without clearWhenFull the
        // output continues at 12 bits.
        if (nextCode < maxCodes)
        {
            entry = (std::int16_t) nextCode++;

            if (nextCode == maxCodes && clearWhenFull)
            {
                // The clear code goes out at width min(12, bitLength(4095)), which is 12.
                out.write (clearCode, width());
                reset();
            }
        }

        prefix = k;
    }

    LzwResult result;

    if (prefix >= 0)
    {
        out.write (prefix, width());

        if (nextCode < maxCodes)
            ++nextCode; // the decoder adds an entry for this code too
    }

    out.write (endCode, width());
    out.finish();
    result.data = std::move (out.bytes);
    return result;
}

void putLe16 (Bytes& b, int v)
{
    b.push_back ((std::uint8_t) v);
    b.push_back ((std::uint8_t) (v >> 8));
}

void putTable (Bytes& b, const std::vector<GifColour>& table)
{
    // The table is padded to 2^bits entries with value-initialised colours, matching the size that
    // the flags declare.
    const auto entries = (size_t) 2 << (tableBits (table.size()) - 1);

    for (size_t i = 0; i < entries; ++i)
    {
        const auto c = i < table.size() ? table[i] : GifColour {};
        b.insert (b.end(), c.begin(), c.end());
    }
}

std::uint8_t tableFlags (const std::vector<GifColour>& table)
{
    // 0x80 marks the table as present and the low bits hold bits minus one: 5 colours give 0x82.
    return table.empty() ? 0 : (std::uint8_t) (0x80 | (tableBits (table.size()) - 1));
}

std::vector<std::uint8_t> inInterlacedOrder (const GifPicture& picture)
{
    std::vector<std::uint8_t> ordered;
    // The four GIF interlace passes: with height 5 the rows come out in the order 0, 4, 2, 1, 3.
    static constexpr int first[] = { 0, 4, 2, 1 }, step[] = { 8, 8, 4, 2 };

    for (int pass = 0; pass < 4; ++pass)
        for (int y = first[pass]; y < picture.height; y += step[pass])
            ordered.insert (ordered.end(), picture.indices.begin() + (std::ptrdiff_t) y * picture.width,
                            picture.indices.begin() + (std::ptrdiff_t) (y + 1) * picture.width);

    return ordered;
}
} // namespace

Bytes makeGifExtension (std::uint8_t label, const std::vector<Bytes>& subBlocks)
{
    Bytes b { 0x21, label };

    for (const auto& s : subBlocks)
    {
        // Each sub-block is prefixed with its length, and a zero byte ends the extension.
        b.push_back ((std::uint8_t) s.size());
        b.insert (b.end(), s.begin(), s.end());
    }

    b.push_back (0);
    return b;
}

std::vector<GifColour> makeGifTable (int count)
{
    std::vector<GifColour> table;

    // The colours follow from the index alone, so the same count always gives the same table.
    for (int i = 0; i < count; ++i)
        table.push_back ({ (std::uint8_t) (i * 37 + 11), (std::uint8_t) (255 - i), (std::uint8_t) (i * 101 + 7) });

    return table;
}

GifFile encodeGif (const GifPicture& picture)
{
    const auto& usedTable = picture.localTable.empty() ? picture.globalTable : picture.localTable;
    // Without an explicit code size the default is at least 2, or the used table's bits: 5 colours
    // give 3 and 2 colours give 2.
    const int minimumCodeSize = picture.minimumCodeSize > 0 ? picture.minimumCodeSize
                                                         : std::max (2, tableBits (std::max<size_t> (usedTable.size(), 2)));

    Bytes b { 'G', 'I', 'F', '8', '9', 'a' };
    // A screen size of 0 means the screen matches the image.
    putLe16 (b, picture.screenWidth > 0 ? picture.screenWidth : picture.width);
    putLe16 (b, picture.screenHeight > 0 ? picture.screenHeight : picture.height);
    b.push_back (tableFlags (picture.globalTable));
    b.push_back (0); // background
    b.push_back (0); // pixel shape

    if (! picture.globalTable.empty())
        putTable (b, picture.globalTable);

    for (const auto& block : picture.blocksBeforeFrame)
        b.insert (b.end(), block.begin(), block.end());

    if (picture.transparentIndex >= 0)
    {
        // Graphic control extension: flag 0x01 turns on transparency, the delay is zero and the
        // last byte is the index.
        const auto gce = makeGifExtension (0xF9, { { 0x01, 0, 0, (std::uint8_t) picture.transparentIndex } });
        b.insert (b.end(), gce.begin(), gce.end());
    }

    b.push_back (0x2C);
    putLe16 (b, 0);
    putLe16 (b, 0);
    putLe16 (b, picture.width);
    putLe16 (b, picture.height);
    // 0x40 is the image descriptor's interlace flag; the pixel data are reordered to match it just
    // below.
    b.push_back ((std::uint8_t) (tableFlags (picture.localTable) | (picture.interlaced ? 0x40 : 0)));

    if (! picture.localTable.empty())
        putTable (b, picture.localTable);

    b.push_back ((std::uint8_t) minimumCodeSize);

    const auto lzw = compress (picture.interlaced ? inInterlacedOrder (picture) : picture.indices, minimumCodeSize, picture.clearWhenFull);
    const auto blockSize = (size_t) picture.subBlockSize;

    // The code stream is cut into sub-blocks of subBlockSize bytes each, with the last one
    // possibly shorter.
    for (size_t at = 0; at < lzw.data.size(); at += blockSize)
    {
        const auto n = std::min (blockSize, lzw.data.size() - at);
        b.push_back ((std::uint8_t) n);
        b.insert (b.end(), lzw.data.begin() + (std::ptrdiff_t) at, lzw.data.begin() + (std::ptrdiff_t) (at + n));
    }

    GifFile file;
    // The offset of the zero block that ends the frame's data, just before the 0x3B trailer.
    file.frameEndByte = b.size();
    b.push_back (0);
    b.push_back (0x3B);
    file.bytes = std::move (b);
    return file;
}

juce::PixelARGB expectedGifPixel (const GifPicture& picture, int x, int y)
{
    const auto index = picture.indices[(size_t) y * (size_t) picture.width + (size_t) x];

    // Transparency is checked before the table, so that index gives a clear pixel even if it lies
    // outside the table.
    if ((int) index == picture.transparentIndex)
        return juce::PixelARGB (0, 0, 0, 0);

    const auto& table = picture.localTable.empty() ? picture.globalTable : picture.localTable;
    const auto stored = (size_t) 2 << (tableBits (table.size()) - 1); // padded table size in the file

    // An index beyond the padded table gives opaque black; an index inside the padding gives the
    // same value-initialised colour that putTable wrote.
    if (table.empty() || index >= stored)
        return juce::PixelARGB (255, 0, 0, 0);

    const auto c = index < table.size() ? table[index] : GifColour {};
    return juce::PixelARGB (255, c[0], c[1], c[2]);
}
} // namespace veltrix::test
