// libFuzzer target for the picture image utilities on the road a
// received picture takes: the input is either the bytes of an
// image file or, when it starts with "data:", a data URL whose header is cut
// off (stripDataUrlHeader) and whose Base64 is decoded. The bytes then go
// through readExifOrientation (and readTiffOrientation on the raw input), an
// image, applyExifOrientation and resizeToMaxDimension.
//
// The image: by default one made from the bytes themselves (format and sides
// from a few bytes, pixels from all of them), so that the orientation and
// resize code is fuzzed on every input. With VELTRIX_FUZZ_DECODE=1 the
// framework's decoders (ImageFileFormat::loadFrom) are run instead. They are
// off by default because JUCE 7.0.5 as packaged by Debian (system libjpeg and
// libpng) crashes on corrupt pictures at once:
//   - a truncated JPEG: SIGFPE in jdiv_round_up (JUCE's libjpeg error handler
//     returns instead of leaving the decoder);
//   - a PNG whose IEND CRC is wrong: SIGSEGV in png_warning (JUCE's libpng error
//     callback sets a jump buffer in its own frame and returns);
//   - every GIF: index -2 out of bounds in GIFLoader::getCode (UBSan).
// These are findings against the framework's decoders, not against the
// orientation and resize code this target is for; the plug-in decodes
// pictures with its own checked decoder instead (platform/imaging/
// PictureDecoder, fuzzed by fuzz_picture_decoder).
//
// Oracles: orientations are always 1..8; the oriented image has the expected
// sides; for small images every orientation turned back by its inverse gives
// the pixels again; the resized image fits the limit and is valid; nothing to
// do returns the same image. AddressSanitizer and UndefinedBehaviorSanitizer
// catch any read outside the bytes given.
//
// Seeds: tests/fuzz/corpus/fuzz_exif_orientation/. They are made by this very
// binary: VELTRIX_FUZZ_WRITE_SEEDS=<folder> ./fuzz_exif_orientation
//
// When decoding with the framework, inputs declaring more than
// maxDecodedPixels are not decoded: the decoders allocate the declared size
// before reading any pixel (the header check below mirrors what each decoder
// reads first).

#include "platform/imaging/DataUrl.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "support/ImageFixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace
{
constexpr std::int64_t maxDecodedPixels = 1 << 18;
constexpr int maxDecodedSide = 4096;
constexpr int maxTurnedPixels = 64 * 64; // every orientation and its inverse are checked up to this size

constexpr int maxMadeSide = 48;

// VELTRIX_FUZZ_DECODE=1: decode with the framework (see the top of the file).
const bool decodeWithFramework = [] { const char* v = std::getenv ("VELTRIX_FUZZ_DECODE"); return v != nullptr && std::string (v) == "1"; }();

void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_exif_orientation: %s\n", what);
        std::abort();
    }
}

bool sizeIsAcceptable (std::int64_t w, std::int64_t h)
{
    return w <= maxDecodedSide && h <= maxDecodedSide && w * h <= maxDecodedPixels;
}

std::uint32_t be16 (const std::uint8_t* p) { return ((std::uint32_t) p[0] << 8) | p[1]; }
std::uint32_t le16 (const std::uint8_t* p) { return ((std::uint32_t) p[1] << 8) | p[0]; }
std::uint32_t be32 (const std::uint8_t* p) { return (be16 (p) << 16) | be16 (p + 2); }

// PNG: libpng reads the IHDR chunk first and refuses anything else.
bool pngIsAcceptable (const std::uint8_t* d, size_t n)
{
    if (n < 24)
        return false; // the framework's reader ignores short reads: libpng would see stale bytes

    if (std::memcmp (d + 12, "IHDR", 4) != 0)
        return true; // libpng stops with "missing IHDR" before allocating anything

    return sizeIsAcceptable (be32 (d + 16), be32 (d + 20));
}

// JPEG: libjpeg resynchronises on any 0xFF and, with the framework's error
// handler (which returns), may read a start-of-frame anywhere; every candidate
// must be complete and small.
bool jpegIsAcceptable (const std::uint8_t* d, size_t n)
{
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const auto m = d[i + 1];

        if (d[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC)
            continue;

        if (i + 9 > n || ! sizeIsAcceptable (be16 (d + i + 7), be16 (d + i + 5)))
            return false;
    }

    return true;
}

// GIF: the framework's loader allocates the first image descriptor's size;
// this walks the blocks exactly as the loader does to find it.
bool gifIsAcceptable (const std::uint8_t* d, size_t n)
{
    if (n < 13)
        return true; // the loader gives up before allocating

    size_t pos = 13;

    if ((d[10] & 0x80) != 0)
        pos += 3 * (size_t) (2 << (d[10] & 7));

    auto readBlock = [&] () -> int // as GIFLoader::readDataBlock
    {
        if (pos >= n)
            return -1;

        const int len = d[pos++];

        if (len == 0)
            return 0;

        if (n - pos < (size_t) len)
        {
            pos = n;
            return -1;
        }

        pos += (size_t) len;
        return len;
    };

    while (pos < n)
    {
        const auto c = d[pos++];

        if (c == ';')
            return true;

        if (c == '!')
        {
            if (pos >= n)
                return true;

            const auto type = d[pos++];
            int len = 0;

            if (type == 0xF9 && readBlock() < 0)
                continue;

            do { len = readBlock(); } while (len > 0);

            if (len < 0)
                return true;

            continue;
        }

        if (c != ',')
            continue;

        if (n - pos < 9)
            return true;

        return sizeIsAcceptable (le16 (d + pos + 4), le16 (d + pos + 6));
    }

    return true;
}

bool decodeIsAcceptable (const std::uint8_t* d, size_t n)
{
    if (n >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return pngIsAcceptable (d, n);

    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return jpegIsAcceptable (d, n);

    if (n >= 3 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F')
        return gifIsAcceptable (d, n);

    return true; // no decoder takes it
}

// The orientation table: the source pixel of destination pixel (x, y).
void sourceOf (int o, int x, int y, int w, int h, int& sx, int& sy)
{
    switch (o)
    {
        case 2:  sx = w - 1 - x; sy = y;         break;
        case 3:  sx = w - 1 - x; sy = h - 1 - y; break;
        case 4:  sx = x;         sy = h - 1 - y; break;
        case 5:  sx = y;         sy = x;         break;
        case 6:  sx = y;         sy = h - 1 - x; break;
        case 7:  sx = w - 1 - y; sy = h - 1 - x; break;
        case 8:  sx = w - 1 - y; sy = x;         break;
        default: sx = x;         sy = y;         break;
    }
}

bool followsTable (const juce::Image& source, const juce::Image& result, int o)
{
    const int w = source.getWidth(), h = source.getHeight();

    if (result.getWidth() != (o >= 5 ? h : w) || result.getHeight() != (o >= 5 ? w : h) || result.getFormat() != source.getFormat())
        return false;

    const juce::Image::BitmapData s (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData d (result, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
        {
            int sx = 0, sy = 0;
            sourceOf (o, x, y, w, h, sx, sy);

            if (std::memcmp (d.getPixelPointer (x, y), s.getPixelPointer (sx, sy), (size_t) s.pixelStride) != 0)
                return false;
        }

    return true;
}

int inverseOf (int o)
{
    return o == 6 ? 8 : o == 8 ? 6 : o;
}

// An image made from the bytes: pixel format and sides from three bytes spread
// over the input, pixels from all the bytes in turn (ARGB kept premultiplied).
juce::Image makeImageFromBytes (const std::uint8_t* bytes, size_t size)
{
    if (size == 0)
        return {};

    const juce::Image::PixelFormat formats[] = { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel };
    const auto format = formats[bytes[size / 3] % 3];
    const int w = 1 + bytes[size / 2] % maxMadeSide;
    const int h = 1 + bytes[(2 * size) / 3] % maxMadeSide;

    juce::Image image (format, w, h, false);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    size_t next = 0;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            auto* p = data.getPixelPointer (x, y);

            for (int c = 0; c < data.pixelStride; ++c)
                p[c] = bytes[next++ % size];

            if (format == juce::Image::ARGB)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (p);
                const auto a = pixel->getAlpha();
                pixel->setARGB (a, std::min (pixel->getRed(), a), std::min (pixel->getGreen(), a), std::min (pixel->getBlue(), a));
            }
        }
    }

    return image;
}

void runPicture (const std::uint8_t* bytes, size_t size, int maxSide)
{
    const int orientation = readExifOrientation (bytes, size);
    check (orientation >= 1 && orientation <= 8, "readExifOrientation out of 1..8");

    juce::Image image;

    if (! decodeWithFramework)
        image = makeImageFromBytes (bytes, size);
    else if (decodeIsAcceptable (bytes, size))
        image = juce::ImageFileFormat::loadFrom (bytes, size);

    if (! image.isValid())
        return;

    const int w = image.getWidth(), h = image.getHeight();
    const auto upright = applyExifOrientation (image, orientation);

    if (orientation == 1)
        check (upright.getPixelData() == image.getPixelData(), "orientation 1 must give the same image");
    else
        check (upright.getWidth() == (orientation >= 5 ? h : w) && upright.getHeight() == (orientation >= 5 ? w : h),
               "oriented image has the wrong sides");

    if ((std::int64_t) w * h <= maxTurnedPixels)
        for (int o = 2; o <= 8; ++o)
        {
            const auto turned = applyExifOrientation (image, o);
            check (followsTable (image, turned, o), "oriented pixels do not follow the orientation table");
            check (veltrix::test::samePixels (applyExifOrientation (turned, inverseOf (o)), image),
                   "orientation turned back is not the source");
        }

    const auto resized = resizeToMaxDimension (upright, maxSide);
    check (resized.isValid(), "resized image is not valid");

    if (maxSide <= 0 || (upright.getWidth() <= maxSide && upright.getHeight() <= maxSide))
        check (resized.getPixelData() == upright.getPixelData(), "unscaled image must be the same image");
    else
        check (resized.getWidth() >= 1 && resized.getHeight() >= 1
                 && resized.getWidth() <= maxSide && resized.getHeight() <= maxSide
                 && resized.getFormat() == upright.getFormat(),
               "resized image does not fit the limit");
}

//==============================================================================
void writeSeeds (const juce::File& folder)
{
    using namespace veltrix::test;
    folder.createDirectory();

    auto write = [&] (const juce::String& name, const Bytes& bytes)
    {
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    };

    const auto picture = makeQuadrantImage (12, 8);

    for (int o = 1; o <= 8; ++o)
        write ("jpeg-exif-" + juce::String (o) + (o % 2 ? "-mm" : "-ii"), makeJpegWithOrientation (picture, o, o % 2 == 0));

    TiffOptions tiff;
    tiff.orientation = 6;
    tiff.entriesBefore = 1;
    const std::string xmpHeader = "http://ns.adobe.com/xap/1.0/";
    Bytes xmp (xmpHeader.begin(), xmpHeader.end());
    xmp.push_back (0);
    write ("jpeg-xmp-then-exif", insertSegments (encodeJpeg (picture, 0.5f), { makeSegment (0xE1, xmp), makeExifSegment (makeTiffBlock (tiff)) }));

    write ("png", encodePng (makeAsymmetricImage (juce::Image::ARGB, 5, 3)));
    write ("gif", { 'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                    0x21, 0xF9, 4, 1, 0, 0, 0, 0,
                    0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 1, 0, 0x3B });

    auto dataUrl = [] (const std::string& header, const Bytes& bytes)
    {
        const auto text = header + juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
        return Bytes (text.begin(), text.end());
    };

    write ("dataurl-jpeg-exif-6", dataUrl ("data:image/jpeg;base64,", makeJpegWithOrientation (picture, 6, true)));
    write ("dataurl-png-header-jpeg-bytes", dataUrl ("data:image/png;base64,", makeJpegWithOrientation (picture, 8, false)));
    write ("dataurl-png", dataUrl ("data:image/png;base64,", encodePng (makeAsymmetricImage (juce::Image::RGB, 3, 4))));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* folder = std::getenv ("VELTRIX_FUZZ_WRITE_SEEDS"))
    {
        writeSeeds (juce::File (folder));
        std::exit (0);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const int tiffOrientation = readTiffOrientation (data, size);
    check (tiffOrientation >= 1 && tiffOrientation <= 8, "readTiffOrientation out of 1..8");

    // A limit that varies with the input, zero and negative ones included.
    const int maxSide = size == 0 ? 0 : (int) (data[size - 1] % 80) - 8;

    if (size >= 5 && std::memcmp (data, "data:", 5) == 0)
    {
        const auto base64 = stripDataUrlHeader (std::string (reinterpret_cast<const char*> (data), size));

        for (const auto c : base64)
            if (c == 0 || (unsigned char) c >= 0x80)
                return 0; // not Base64 in any decoder

        juce::MemoryOutputStream decoded;

        if (! juce::Base64::convertFromBase64 (decoded, juce::StringRef (base64.c_str())))
            return 0;

        runPicture (static_cast<const std::uint8_t*> (decoded.getData()), decoded.getDataSize(), maxSide);
        return 0;
    }

    runPicture (data, size, maxSide);
    return 0;
}
