/*
 * Builds PNG test files with libpng from a PngPicture, predicts the premultiplied colour a decoder
 * must give each pixel, and patches finished files chunk by chunk. fillPngSamples makes the
 * samples and packRows packs them into the byte rows libpng writes, while expectedPngPixel reads
 * the same samples back as 8-bit colour. listPngChunks walks the bytes so that withPngSize and
 * withBrokenPngCrc can find the chunk to patch. Both encoders collect their output in memory
 * through WriteTarget.
 */
#include "support/PngFixtures.h"

#include <csetjmp>
#include <png.h>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace veltrix::test
{
int pngChannels (int colourType)
{
    // A palette pixel has one sample, its index; an unknown colour type gives 0 channels, so no
    // samples are made for it.
    switch (colourType)
    {
        case PNG_COLOR_TYPE_GRAY:       return 1;
        case PNG_COLOR_TYPE_RGB:        return 3;
        case PNG_COLOR_TYPE_PALETTE:    return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA:  return 4;
        default:                        return 0;
    }
}

void fillPngSamples (PngPicture& picture, std::uint32_t seed)
{
    std::mt19937 random (seed);
    const auto count = (size_t) picture.width * (size_t) picture.height * (size_t) pngChannels (picture.colourType);
    // Each sample is drawn below limit: 4-bit grey gives 0 to 15, and a palette gives indices
    // below its size.
    const auto limit = picture.colourType == PNG_COLOR_TYPE_PALETTE ? (std::uint32_t) picture.palette.size()
                                                                 : (1u << picture.bitDepth);
    picture.samples.resize (count);

    for (auto& s : picture.samples)
        s = (std::uint16_t) (random() % limit);
}

namespace
{
// libpng passes each written piece to write, which appends it to bytes; flush has nothing to do
// because the output stays in memory.
struct WriteTarget
{
    Bytes bytes;
    static void write (png_structp png, png_bytep data, png_size_t length)
    {
        auto& out = static_cast<WriteTarget*> (png_get_io_ptr (png))->bytes;
        out.insert (out.end(), data, data + length);
    }
    static void flush (png_structp) {}
};

std::vector<Bytes> packRows (const PngPicture& picture)
{
    const int channels = pngChannels (picture.colourType);
    const auto samplesPerRow = (size_t) picture.width * (size_t) channels;
    const auto bitsPerRow = samplesPerRow * (size_t) picture.bitDepth;
    // Rows are rounded up to whole bytes and start zeroed, because depths below 8 OR their bits
    // in: 5 grey pixels at 2 bits take 10 bits, so 2 bytes.
    std::vector<Bytes> rows ((size_t) picture.height, Bytes ((bitsPerRow + 7) / 8, 0));

    for (size_t y = 0; y < rows.size(); ++y)
    {
        auto& row = rows[y];

        for (size_t i = 0; i < samplesPerRow; ++i)
        {
            const auto value = picture.samples[y * samplesPerRow + i];

            // 16-bit samples are stored high byte first, as PNG stores them.
            if (picture.bitDepth == 16)
            {
                row[i * 2] = (std::uint8_t) (value >> 8);
                row[i * 2 + 1] = (std::uint8_t) value;
            }
            else
            {
                const auto bit = i * (size_t) picture.bitDepth;
                // Samples fill each byte from its most significant bit: at depth 2, sample 5
                // starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] |= (std::uint8_t) (value << (8 - picture.bitDepth - (int) (bit % 8)));
            }
        }
    }

    return rows;
}

std::uint8_t to8Bits (std::uint16_t value, int depth)
{
    switch (depth)
    {
        // Depths below 8 are scaled by repeating their bits, so the top value becomes 255: 2-bit 2
        // gives 170 and 3 gives 255, and 4-bit 15 gives 255.
        case 1:  return value != 0 ? 255 : 0;
        case 2:  return (std::uint8_t) (value * 0x55);
        case 4:  return (std::uint8_t) (value * 0x11);
        case 16: return (std::uint8_t) (value >> 8);
        default: return (std::uint8_t) value;
    }
}

// PNG stores lengths, sizes and checksums big-endian.
std::uint32_t be32 (const Bytes& b, size_t at)
{
    return ((std::uint32_t) b[at] << 24) | ((std::uint32_t) b[at + 1] << 16) | ((std::uint32_t) b[at + 2] << 8) | b[at + 3];
}

void putBe32 (Bytes& b, size_t at, std::uint32_t v)
{
    b[at] = (std::uint8_t) (v >> 24); b[at + 1] = (std::uint8_t) (v >> 16);
    b[at + 2] = (std::uint8_t) (v >> 8); b[at + 3] = (std::uint8_t) v;
}
} // namespace

Bytes encodePngWithLibpng (const PngPicture& picture)
{
    const auto rows = packRows (picture);
    std::vector<png_bytep> rowPointers;

    for (const auto& r : rows)
        rowPointers.push_back (const_cast<png_bytep> (r.data()));

    std::vector<png_color> palette;

    for (const auto& c : picture.palette)
        palette.push_back ({ c[0], c[1], c[2] });

    WriteTarget target;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    png_text text {};
    std::string key = "Comment";

    // No error handler is given, so libpng errors jump back here; the write struct is freed and an
    // empty result returned.
    if (setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_write_struct (&png, &info);
        return {}; // callers check for an empty result
    }

    png_set_write_fn (png, &target, WriteTarget::write, WriteTarget::flush);
    png_set_IHDR (png, info, (png_uint_32) picture.width, (png_uint_32) picture.height, picture.bitDepth, picture.colourType,
                  picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    if (! palette.empty())
        png_set_PLTE (png, info, palette.data(), (int) palette.size());

    if (! picture.paletteAlpha.empty())
        png_set_tRNS (png, info, const_cast<png_bytep> (picture.paletteAlpha.data()), (int) picture.paletteAlpha.size(), nullptr);

    if (picture.hasTransparentColour)
    {
        // Both gray and red take sample 0, so one colour serves grey pictures (read from gray) and
        // RGB pictures (red, green, blue).
        png_color_16 colour {};
        colour.gray = picture.transparentColour[0];
        colour.red = picture.transparentColour[0];
        colour.green = picture.transparentColour[1];
        colour.blue = picture.transparentColour[2];
        png_set_tRNS (png, info, nullptr, 0, &colour);
    }

    if (! picture.text.empty())
    {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = key.data();
        text.text = const_cast<char*> (picture.text.c_str());
        // Written uncompressed by png_write_info as a tEXt chunk, ahead of the image data.
        png_set_text (png, info, &text, 1);
    }

    png_write_info (png, info);
    png_write_image (png, rowPointers.data());
    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    return target.bytes;
}

Bytes encodeBlankPng (std::uint32_t width, std::uint32_t height)
{
    // One zeroed row is written for every row: zero bits are black at 1 bit, and a width of 9
    // needs 2 bytes.
    Bytes row ((width + 7) / 8, 0);
    WriteTarget target;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);

    if (setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_write_struct (&png, &info);
        return {}; // callers check for an empty result
    }

    png_set_write_fn (png, &target, WriteTarget::write, WriteTarget::flush);
    png_set_IHDR (png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);

    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row (png, row.data());

    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    return target.bytes;
}

juce::PixelARGB expectedPngPixel (const PngPicture& picture, int x, int y)
{
    const int channels = pngChannels (picture.colourType);
    // Samples run row by row, so pixel (x, y) starts at (y * width + x) * channels.
    const auto* s = picture.samples.data() + ((size_t) y * (size_t) picture.width + (size_t) x) * (size_t) channels;
    const int d = picture.bitDepth;
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    switch (picture.colourType)
    {
        case PNG_COLOR_TYPE_GRAY:
            r = g = b = to8Bits (s[0], d);
            // The transparent colour is matched against the raw sample, before any scaling.
            if (picture.hasTransparentColour && s[0] == picture.transparentColour[0]) a = 0;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = to8Bits (s[0], d);
            a = to8Bits (s[1], d);
            break;
        case PNG_COLOR_TYPE_RGB:
            r = to8Bits (s[0], d); g = to8Bits (s[1], d); b = to8Bits (s[2], d);
            if (picture.hasTransparentColour && s[0] == picture.transparentColour[0]
                && s[1] == picture.transparentColour[1] && s[2] == picture.transparentColour[2])
                a = 0;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            r = to8Bits (s[0], d); g = to8Bits (s[1], d); b = to8Bits (s[2], d); a = to8Bits (s[3], d);
            break;
        case PNG_COLOR_TYPE_PALETTE:
        {
            const auto& c = picture.palette[s[0]];
            r = c[0]; g = c[1]; b = c[2];
            // Palette entries beyond the tRNS list stay opaque at 255.
            if (s[0] < picture.paletteAlpha.size()) a = picture.paletteAlpha[s[0]];
            break;
        }
        default:
            break;
    }

    juce::PixelARGB pixel (a, r, g, b);
    // Premultiplying scales each colour by alpha: white at alpha 128 becomes about 128 in every
    // channel.
    pixel.premultiply();
    return pixel;
}

std::vector<PngChunk> listPngChunks (const Bytes& png)
{
    std::vector<PngChunk> chunks;
    // Starts past the 8-byte PNG signature. Each chunk takes 12 bytes besides its data (length,
    // type, checksum), and the walk stops once fewer than 12 bytes remain.
    size_t at = 8;

    while (at + 12 <= png.size())
    {
        PngChunk c;
        c.offset = at;
        c.length = be32 (png, at);
        c.type.assign (png.begin() + (std::ptrdiff_t) at + 4, png.begin() + (std::ptrdiff_t) at + 8);
        chunks.push_back (c);
        at += 12 + (size_t) c.length;
    }

    return chunks;
}

PngChunk findPngChunk (const Bytes& png, const std::string& type)
{
    for (const auto& c : listPngChunks (png))
        if (c.type == type)
            return c;

    throw std::runtime_error ("no " + type + " chunk");
}

Bytes withPngSize (const Bytes& png, std::uint32_t width, std::uint32_t height)
{
    auto result = png;
    const auto header = findPngChunk (png, "IHDR");
    // IHDR data starts 8 bytes past the length field: width first, then height.
    putBe32 (result, header.offset + 8, width);
    putBe32 (result, header.offset + 12, height);
    // The checksum covers the type and the data, starting 4 bytes past the length field, and is
    // stored right after the data; crc32 (0, nullptr, 0) gives zlib's starting value.
    const auto crc = crc32 (crc32 (0, nullptr, 0), result.data() + header.offset + 4, 4 + header.length);
    putBe32 (result, header.offset + 8 + header.length, (std::uint32_t) crc);
    return result;
}

Bytes withBrokenPngCrc (const Bytes& png, const std::string& type)
{
    auto result = png;
    const auto chunk = findPngChunk (png, type);
    // Flips the lowest bit of the checksum's last byte, so the checksum no longer matches while
    // the data stays the same.
    result[chunk.offset + 8 + chunk.length + 3] ^= 0x01;
    return result;
}
} // namespace veltrix::test
