/*
 * Builds test images and the bytes of JPEG, PNG and Exif/TIFF data for image tests. JUCE draws and
 * encodes the pictures, and a small Writer lays out TIFF headers and directory entries in either
 * byte order. The segment helpers wrap payloads as JPEG markers and splice them in after the start
 * marker and any APP0. samePixels compares decoded results byte for byte.
 */
#include "support/ImageFixtures.h"

#include <cstring>

namespace veltrix::test
{
juce::Image makeAsymmetricImage (juce::Image::PixelFormat format, int width, int height)
{
    juce::Image image (format, width, height, true);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            auto* p = data.getPixelPointer (x, y);
            const auto i = (std::uint32_t) (y * width + x);

            for (int c = 0; c < data.pixelStride; ++c)
                p[c] = (std::uint8_t) ((i * 37u + (std::uint32_t) c * 101u + (i >> 8) * 13u) & 0xff);

            if (format == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*> (p)->setAlpha (255);
        }
    }

    return image;
}

juce::Image makeQuadrantImage (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    // Odd sizes give the extra column or row to the right and bottom quadrants: width 5 splits
    // into 2 and 3.
    const int hw = width / 2, hh = height / 2;
    g.setColour (juce::Colours::red);   g.fillRect (0, 0, hw, hh);
    g.setColour (juce::Colours::lime);  g.fillRect (hw, 0, width - hw, hh);
    g.setColour (juce::Colours::blue);  g.fillRect (0, hh, hw, height - hh);
    g.setColour (juce::Colours::white); g.fillRect (hw, hh, width - hw, height - hh);
    return image;
}

static Bytes toBytes (const juce::MemoryOutputStream& out)
{
    const auto* p = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

Bytes encodeJpeg (const juce::Image& image, float quality)
{
    juce::JPEGImageFormat format;
    format.setQuality (quality);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return toBytes (out);
}

Bytes encodePng (const juce::Image& image)
{
    juce::PNGImageFormat format;
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return toBytes (out);
}

namespace
{
struct Writer
{
    bool littleEndian;
    Bytes bytes;

    void u8 (std::uint8_t v) { bytes.push_back (v); }

    void u16 (std::uint16_t v)
    {
        // The byte order matches the "II" (little) or "MM" (big) marker that makeTiffBlock writes
        // first.
        if (littleEndian) { u8 ((std::uint8_t) v); u8 ((std::uint8_t) (v >> 8)); }
        else              { u8 ((std::uint8_t) (v >> 8)); u8 ((std::uint8_t) v); }
    }

    void u32 (std::uint32_t v)
    {
        if (littleEndian) { u16 ((std::uint16_t) v); u16 ((std::uint16_t) (v >> 16)); }
        else              { u16 ((std::uint16_t) (v >> 16)); u16 ((std::uint16_t) v); }
    }

    void entry (std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
    {
        u16 (tag);
        u16 (type);
        u32 (count);

        if (type == 3) { u16 ((std::uint16_t) value); u16 (0); } // SHORT: left-justified
        else           { u32 (value); }
    }
};
} // namespace

Bytes makeTiffBlock (const TiffOptions& o)
{
    Writer w { o.littleEndian, {} };
    w.u8 (o.littleEndian ? 'I' : 'M');
    w.u8 (o.littleEndian ? 'I' : 'M');
    w.u16 (o.magic);
    w.u32 (o.directoryOffset);

    // Zeros fill the gap from the 8-byte header to the directory offset, capped near 65000 bytes;
    // an offset below 8 adds nothing.
    while (o.padToDirectory && w.bytes.size() < o.directoryOffset && w.bytes.size() < 65000)
        w.u8 (0);

    // Example: two entries before plus the orientation give count 3 and a block of 8 + 2 + 3 × 12
    // + 4 = 50 bytes.
    const int count = o.entriesBefore + (o.includeOrientation ? 1 : 0);
    w.u16 ((std::uint16_t) count);

    for (int i = 0; i < o.entriesBefore; ++i)
        w.entry ((std::uint16_t) (0x010F + (i % 2)), 3, 1, 6); // Make/Model-like tags holding 6: not the orientation

    if (o.includeOrientation)
        w.entry (0x0112, o.orientationType, 1, (std::uint32_t) o.orientation);

    w.u32 (0); // no next directory
    return w.bytes;
}

Bytes makeSegment (std::uint8_t marker, const Bytes& payload)
{
    const auto length = payload.size() + 2;
    // The length counts its own two bytes, so a four-byte payload gives FF, marker, 00, 06.
    Bytes s { 0xFF, marker, (std::uint8_t) (length >> 8), (std::uint8_t) length };
    s.insert (s.end(), payload.begin(), payload.end());
    return s;
}

Bytes makeExifSegment (const Bytes& tiff)
{
    Bytes payload { 'E', 'x', 'i', 'f', 0, 0 };
    payload.insert (payload.end(), tiff.begin(), tiff.end());
    return makeSegment (0xE1, payload);
}

Bytes insertSegments (const Bytes& jpeg, const std::vector<Bytes>& segments)
{
    // Position 2 follows the two-byte start-of-image marker.
    size_t at = 2;

    // The APP0 length field at offset 4 counts its own two bytes, so a JFIF APP0 of length 16 puts
    // the insertion point at 20.
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        at = 4 + (((size_t) jpeg[4] << 8) | jpeg[5]);

    Bytes result (jpeg.begin(), jpeg.begin() + (std::ptrdiff_t) at);

    for (const auto& s : segments)
        result.insert (result.end(), s.begin(), s.end());

    result.insert (result.end(), jpeg.begin() + (std::ptrdiff_t) at, jpeg.end());
    return result;
}

Bytes makeJpegWithOrientation (const juce::Image& image, int orientation, bool littleEndian)
{
    TiffOptions o;
    o.littleEndian = littleEndian;
    o.orientation = orientation;
    // Two other entries precede the orientation, so a reader must walk the directory rather than
    // read its first entry.
    o.entriesBefore = 2;
    return insertSegments (encodeJpeg (image), { makeExifSegment (makeTiffBlock (o)) });
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes result;

    for (const auto& p : parts)
        result.insert (result.end(), p.begin(), p.end());

    return result;
}
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
        return false;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;

    return true;
}

} // namespace veltrix::test
