/*
 * Reads the first bytes to tell a PNG, JPEG or GIF signature apart, and hands the bytes to that
 * format's decoder; anything else gives an empty name or a null image. Only the JPEG path receives
 * a recycled image, so its pixel memory can be filled again. The covering and downscaled variants
 * take their own JPEG route, which reports the picture's full size. Other formats are decoded
 * whole, and their full size is read from the resulting image. An exception from sizeFor, from
 * resizing or from turning the image ends in an empty result, except a forced unwind, which is
 * rethrown.
 */
#include "platform/imaging/PictureDecoder.h"

#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/GifPictureDecoder.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/JpegPictureDecoder.h"
#include "platform/imaging/PngPictureDecoder.h"

#include <cstdint>
#include <cstring>
#include <cxxabi.h>

namespace
{
// none is the result for null data, input too short for any signature, or leading bytes that match
// no signature.
enum class PictureFormat { none, png, jpeg, gif };

// Each test checks the size before comparing, so no byte at or past size is read; for example, the
// two bytes FF D8 give none because the JPEG test needs three.
PictureFormat formatOf (const void* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return PictureFormat::none;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    static constexpr std::uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

    if (size >= sizeof (pngSignature) && std::memcmp (bytes, pngSignature, sizeof (pngSignature)) == 0)
        return PictureFormat::png;

    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return PictureFormat::jpeg;

    if (size >= 6 && (std::memcmp (bytes, "GIF87a", 6) == 0 || std::memcmp (bytes, "GIF89a", 6) == 0))
        return PictureFormat::gif;

    return PictureFormat::none;
}
} // namespace

juce::String detectPictureFormat (const void* data, std::size_t size)
{
    switch (formatOf (data, size))
    {
        case PictureFormat::png:  return "png";
        case PictureFormat::jpeg: return "jpeg";
        case PictureFormat::gif:  return "gif";
        case PictureFormat::none: break;
    }

    return {};
}

juce::Image decodePicture (const void* data, std::size_t size) noexcept
{
    return decodePicture (data, size, {});
}

juce::Image decodePicture (const void* data, std::size_t size, juce::Image recycled) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // formatOf gives none for null data, so no decoder below is ever called with a null pointer.
    const auto format = formatOf (data, size);

    // Only the JPEG decoder fills an image handed back; otherwise its memory
    // goes back before the decoder takes some.
    if (format != PictureFormat::jpeg)
        recycled = {};

    switch (format)
    {
        case PictureFormat::png:  return decodePngPicture (bytes, size);
        // Moving the image leaves no second reference in this frame, which would count as sharing
        // and stop the decoder from refilling the pixels.
        case PictureFormat::jpeg: return decodeJpegPicture (bytes, size, std::move (recycled));
        case PictureFormat::gif:  return decodeGifPicture (bytes, size);
        case PictureFormat::none: break;
    }

    return {};
}

DecodedPicture decodePictureCovering (const void* data, std::size_t size, int longerSide) noexcept
{
    DecodedPicture decoded;

    if (formatOf (data, size) == PictureFormat::jpeg)
    {
        decoded.image = decodeJpegPictureCovering (static_cast<const std::uint8_t*> (data), size, longerSide,
                                                   decoded.fullWidth, decoded.fullHeight);
        return decoded;
    }

    decoded.image = decodePicture (data, size);
    // A null image reports a full size of 0 by 0.
    decoded.fullWidth = decoded.image.isValid() ? decoded.image.getWidth() : 0;
    decoded.fullHeight = decoded.image.isValid() ? decoded.image.getHeight() : 0;
    return decoded;
}

DecodedPicture decodePictureDownscaled (const void* data, std::size_t size,
                                        const std::function<juce::Point<int> (int, int)>& sizeFor,
                                        int orientation) noexcept
{
    DecodedPicture decoded;

    if (formatOf (data, size) == PictureFormat::jpeg)
    {
        decoded.image = decodeJpegPictureDownscaled (static_cast<const std::uint8_t*> (data), size, sizeFor, orientation,
                                                     decoded.fullWidth, decoded.fullHeight);
        return decoded;
    }

    // PNG and GIF reach here and are decoded at full size before any scaling.
    auto image = decodePicture (data, size);
    if (! image.isValid())
        return decoded;

    decoded.fullWidth = image.getWidth();
    decoded.fullHeight = image.getHeight();

    try
    {
        const auto wanted = sizeFor (decoded.fullWidth, decoded.fullHeight);
        // Returning {} rather than decoded also zeroes fullWidth and fullHeight.
        if (wanted.x < 1 || wanted.y < 1)
            return {};

        // If either wanted side reaches the picture's side, the whole image is kept unscaled; for
        // example, a 4000x3000 picture with wanted 5000x2000 stays 4000x3000.
        decoded.image = wanted.x >= decoded.fullWidth || wanted.y >= decoded.fullHeight
                            ? image
                            : resizeToSize (image, wanted.x, wanted.y);
        // Drops the full-size decode before the turn makes its copy, unless that decode is itself
        // the result.
        image = {};

        // An orientation of 1 or less leaves the image as it is.
        if (orientation > 1)
            decoded.image = applyExifOrientation (decoded.image, orientation);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        // Any other exception becomes an empty result, so the function keeps its noexcept promise.
        return {};
    }

    return decoded;
}
