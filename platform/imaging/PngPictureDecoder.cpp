#include "platform/imaging/PngPictureDecoder.h"
#include "platform/imaging/PixelOrder.h"

#include "platform/imaging/PictureAllocation.h"
#include "platform/threading/WorkCancellation.h"

#include <csetjmp>
#include <cstring>
#include <optional>
#include <png.h>
#include <vector>
#include <cxxabi.h>

namespace
{
// Ancillary chunks (text, ICC profiles) are not needed for the pixels; these
// bound what libpng keeps of them.
constexpr png_alloc_size_t maxChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 maxCachedChunks = 1000;

struct InputBytes
{
    const std::uint8_t* next;
    std::size_t remaining;
};

// Everything that must survive a longjmp out of libpng: it lives in the
// caller's frame, not in the frame that calls setjmp.
struct PngDecodeState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    InputBytes input {};
    juce::Image image;
    std::optional<juce::Image::BitmapData> pixels;
    std::vector<png_bytep> rows;
};

void readBytes (png_structp png, png_bytep out, png_size_t length)
{
    auto& input = *static_cast<InputBytes*> (png_get_io_ptr (png));

    if (length > input.remaining)
        png_error (png, "unexpected end of data");

    std::memcpy (out, input.next, length);
    input.next += length;
    input.remaining -= length;
}

[[noreturn]] void leaveDecoder (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

void ignoreWarning (png_structp, png_const_charp) {}

constexpr bool pixelArgbIsBgra = juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2 && juce::PixelARGB::indexA == 3;
constexpr bool pixelArgbIsRgba = juce::PixelARGB::indexR == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexB == 2 && juce::PixelARGB::indexA == 3;
static_assert (pixelArgbIsBgra || pixelArgbIsRgba, "juce::PixelARGB has an unexpected byte order");
static_assert (veltrix::pixelRgbIsBgr == pixelArgbIsBgra, "juce::PixelRGB and juce::PixelARGB disagree on the colour order");

// Called by libpng after each row: ends a decode that is no longer wanted.
void afterRow (png_structp png, png_uint_32 row, int)
{
    if (row % 16 == 0 && isWorkCancelled())
        png_error (png, "cancelled");
}

// Runs libpng. No object with a destructor lives in this frame while libpng
// runs, so leaving it by longjmp skips none; what must be released afterwards
// is in `state`.
bool runDecoder (PngDecodeState& state)
{
    auto* png = state.png;
    auto* info = state.info;

    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    png_set_read_fn (png, &state.input, readBytes);
    png_set_read_status_fn (png, afterRow);
    png_set_user_limits (png, (png_uint_32) maxPictureSide, (png_uint_32) maxPictureSide);
    png_set_chunk_malloc_max (png, maxChunkBytes);
    png_set_chunk_cache_max (png, maxCachedChunks);
    // A CRC mismatch in any chunk, critical or ancillary, is an error.
    png_set_crc_action (png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);

    png_read_info (png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlaceType = 0;
    png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, &interlaceType, nullptr, nullptr);

    if (! pictureSizeIsAcceptable (width, height))
        return false;

    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0
                       || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

    // To 8-bit samples, three colours, plus alpha when the picture has any.
    png_set_strip_16 (png);
    png_set_expand (png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_gray_to_rgb (png);

    if (veltrix::pixelRgbIsBgr)
        png_set_bgr (png);

    png_set_interlace_handling (png);
    png_read_update_info (png, info);

    const auto channels = hasAlpha ? 4u : 3u;

    if (png_get_channels (png, info) != channels || png_get_bit_depth (png, info) != 8
        || png_get_rowbytes (png, info) != (png_size_t) width * channels)
        return false;

    state.image = allocatePictureImage (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) width, (int) height, false);

    if (! state.image.isValid())
        return false;

    state.image.getProperties()->set ("originalImageHadAlpha", hasAlpha);
    const auto& pixels = state.pixels.emplace (state.image, juce::Image::BitmapData::writeOnly);
    state.rows.resize (height);

    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = pixels.getLinePointer ((int) y);

    png_read_image (png, state.rows.data());
    // Reads the chunks after the image data up to IEND, checking their CRCs.
    png_read_end (png, nullptr);

    if (hasAlpha)
    {
        for (png_uint_32 y = 0; y < height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (state.rows[y]);

            for (png_uint_32 x = 0; x < width; ++x)
                pixel[x].premultiply();
        }
    }

    return true;
}
} // namespace

juce::Image decodePngPicture (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size < 8 || png_sig_cmp (data, 0, 8) != 0)
        return {};

    PngDecodeState state;
    state.input = { data, size };
    state.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, leaveDecoder, ignoreWarning);

    if (state.png == nullptr)
        return {};

    state.info = png_create_info_struct (state.png);
    bool decoded = false;

    try
    {
        decoded = state.info != nullptr && runDecoder (state);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        decoded = false;
    }

    state.pixels.reset();
    png_destroy_read_struct (&state.png, state.info != nullptr ? &state.info : nullptr, nullptr);

    if (! decoded)
        return {};

    return state.image;
}
