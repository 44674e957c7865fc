#include "platform/imaging/JpegPictureDecoder.h"
#include "platform/imaging/PixelOrder.h"

#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/PictureAllocation.h"
#include "platform/threading/WorkCancellation.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <optional>
#include <jpeglib.h>
#include <jerror.h>
#include <cxxabi.h>

namespace
{
// Memory libjpeg may use beyond the image itself: the whole-image coefficient
// buffer of a progressive file of the largest accepted size fits in it.
constexpr long maxJpegLibraryMemory = 1024L * 1024L * 1024L;

// Rows offered to jpeg_read_scanlines per call; it fills as many as it has
// ready (a few at most).
constexpr int rowsPerRead = 16;

// Everything that must survive a longjmp out of libjpeg: it lives in the
// caller's frame, not in the frame that calls setjmp.
struct JpegDecodeState
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errorManager {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump {};
    bool created = false;
    juce::Image recycled;
    int coverSide = 0;                 // decode at the smallest scale whose longer side reaches this
    const std::function<juce::Point<int> (int, int)>* sizeFor = nullptr; // or the size wanted, from the picture's own
    int fullWidth = 0, fullHeight = 0; // the picture's own size
    juce::Image image;
    std::optional<juce::Image::BitmapData> pixels;
    std::optional<RowDownscaler> downscaler; // rows averaged into `image` as they are decoded
    int orientation = 1;               // the EXIF orientation the downscaler turns the picture by
};

JpegDecodeState& decodeStateOf (j_common_ptr info)
{
    return *static_cast<JpegDecodeState*> (info->client_data);
}

[[noreturn]] void leaveDecoder (j_common_ptr info)
{
    std::longjmp (decodeStateOf (info).jump, 1);
}

// Warnings are ignored, except the two that mean pixel data is missing:
// the bytes end early, or a segment of coded data ends before its blocks do.
// libjpeg would fill what is missing with grey and carry on.
void emitMessage (j_common_ptr info, int level)
{
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        leaveDecoder (info);
}

void discardDecoderMessage (j_common_ptr) {}

// Called by libjpeg between pieces of its work (every few rows, and every
// pass over a progressive file's scans): ends a decode that has too many scans
// or is no longer wanted.
void monitorProgress (j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans || isWorkCancelled())
        leaveDecoder (info);
}


// libjpeg writes straight into the image's rows in the framework's order.
constexpr J_COLOR_SPACE rowColourSpace = veltrix::pixelRgbIsBgr ? JCS_EXT_BGR : JCS_EXT_RGB;

std::uint8_t scaled (unsigned a, unsigned b) noexcept
{
    return (std::uint8_t) ((a * b + 127u) / 255u);
}

// One row of CMYK samples (4 bytes per pixel) to the image's RGB row.
void cmykRowToRgb (const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool inverted) noexcept
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3)
    {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];

        if (! inverted)
        {
            c = 255u - c; m = 255u - m; y = 255u - y; k = 255u - k;
        }

        // Inverted samples hold 255 minus the ink: red = (1 - C)(1 - K).
        out[juce::PixelRGB::indexR] = scaled (c, k);
        out[juce::PixelRGB::indexG] = scaled (m, k);
        out[juce::PixelRGB::indexB] = scaled (y, k);
    }
}

// Runs libjpeg. No object with a destructor lives in this frame while libjpeg
// runs, so leaving it by longjmp skips none; what must be released afterwards
// (the decompressor, the image, its bitmap access) is in `state`.
bool runDecoder (JpegDecodeState& state, const std::uint8_t* data, std::size_t size)
{
    auto& info = state.info;

    if (setjmp (state.jump) != 0)
        return false;

    state.created = true; // destroying a decompressor that failed to initialise is harmless
    jpeg_create_decompress (&info);
    info.mem->max_memory_to_use = maxJpegLibraryMemory;
    info.progress = &state.progress;

    jpeg_mem_src (&info, data, (unsigned long) size);
    jpeg_read_header (&info, TRUE);

    if (! pictureSizeIsAcceptable (info.image_width, info.image_height))
        return false;

    state.fullWidth = (int) info.image_width;
    state.fullHeight = (int) info.image_height;

    // The inverse DCT makes the smaller picture directly (n/8 of each side):
    // the smallest n whose longer side still covers the wanted one (or whose
    // sides cover both of a wanted size); 8/8 when none does.
    juce::Point<int> wanted;

    if (state.sizeFor != nullptr)
    {
        wanted = (*state.sizeFor) (state.fullWidth, state.fullHeight);

        if (wanted.x < 1 || wanted.y < 1)
            return false;

        // Only ever made smaller: a wanted side beyond the picture's keeps the picture's own size.
        if (wanted.x >= state.fullWidth || wanted.y >= state.fullHeight)
            wanted = {};
    }

    if (state.coverSide > 0 || wanted.x > 0)
    {
        for (unsigned int n = 1; n <= 8; ++n)
        {
            info.scale_num = n;
            info.scale_denom = 8;
            jpeg_calc_output_dimensions (&info);

            if (wanted.x > 0 ? info.output_width >= (JDIMENSION) wanted.x && info.output_height >= (JDIMENSION) wanted.y
                             : std::max (info.output_width, info.output_height) >= (JDIMENSION) state.coverSide)
                break;
        }
    }

    const auto source = info.jpeg_color_space;
    const bool isCmyk = source == JCS_CMYK || source == JCS_YCCK;

    if (isCmyk)
        info.out_color_space = JCS_CMYK; // libjpeg turns YCCK into CMYK, not into RGB
    else if (source == JCS_GRAYSCALE || source == JCS_YCbCr || source == JCS_RGB)
        info.out_color_space = rowColourSpace;
    else
        return false;

    // For a progressive file this reads every scan into the coefficient
    // buffer, so a truncated one fails before the image is allocated.
    jpeg_start_decompress (&info);

    const auto width = info.output_width, height = info.output_height;

    if (! pictureSizeIsAcceptable (width, height)
        || info.output_components != (isCmyk ? 4 : 3))
        return false;

    // Decoded rows go through the downscaler when the scale made the picture
    // larger than wanted, and straight into the image otherwise.
    const bool downscale = wanted.x > 0 && (width != (JDIMENSION) wanted.x || height != (JDIMENSION) wanted.y)
                           && width >= (JDIMENSION) wanted.x && height >= (JDIMENSION) wanted.y;

    const bool sidesSwap = state.orientation >= 5 && state.orientation <= 8;

    if (downscale)
        state.image = sidesSwap ? allocatePictureImage (juce::Image::RGB, wanted.y, wanted.x, false)
                                : allocatePictureImage (juce::Image::RGB, wanted.x, wanted.y, false);
    else
        state.image = reusePictureImage (std::move (state.recycled), juce::Image::RGB, (int) width, (int) height, false);

    if (! state.image.isValid())
        return false;

    state.image.getProperties()->set ("originalImageHadAlpha", false);

    if (downscale)
    {
        state.downscaler.emplace (state.image, (int) width, (int) height, state.orientation);
        auto& downscaler = *state.downscaler;

        // Freed with the decompressor.
        const JSAMPARRAY rows = (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE,
                                                           width * (isCmyk ? 4 : 3), rowsPerRead);
        const JSAMPARRAY rgbRow = (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE, width * 3, 1);
        const bool inverted = info.saw_Adobe_marker != FALSE;

        while (info.output_scanline < height)
        {
            const auto count = jpeg_read_scanlines (&info, rows, (JDIMENSION) std::min<JDIMENSION> (height - info.output_scanline, rowsPerRead));

            if (count == 0)
                return false;

            for (JDIMENSION i = 0; i < count; ++i)
            {
                if (isCmyk)
                {
                    cmykRowToRgb (rows[i], rgbRow[0], width, inverted);
                    downscaler.addRow (rgbRow[0]);
                }
                else
                {
                    downscaler.addRow (rows[i]);
                }
            }
        }

        jpeg_finish_decompress (&info);
        return true;
    }

    const auto& pixels = state.pixels.emplace (state.image, juce::Image::BitmapData::writeOnly);

    if (isCmyk)
    {
        // Freed with the decompressor.
        const JSAMPARRAY cmykRow = (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE, width * 4, 1);
        const bool inverted = info.saw_Adobe_marker != FALSE;

        while (info.output_scanline < height)
        {
            const auto y = info.output_scanline;

            if (jpeg_read_scanlines (&info, cmykRow, 1) != 1)
                return false;

            cmykRowToRgb (cmykRow[0], pixels.getLinePointer ((int) y), width, inverted);
        }
    }
    else
    {
        JSAMPROW rows[rowsPerRead];

        while (info.output_scanline < height)
        {
            const auto first = info.output_scanline;
            const auto count = std::min<JDIMENSION> (height - first, rowsPerRead);

            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pixels.getLinePointer ((int) (first + i));

            if (jpeg_read_scanlines (&info, rows, count) == 0)
                return false;
        }
    }

    // Reads up to the end-of-image marker: a baseline file cut after its last
    // row still fails here.
    jpeg_finish_decompress (&info);
    return true;
}
} // namespace

namespace
{
juce::Image decodeJpeg (const std::uint8_t* data, std::size_t size, int longerSide,
                        const std::function<juce::Point<int> (int, int)>* sizeFor, int orientation,
                        int& fullWidth, int& fullHeight, juce::Image recycled) noexcept;
} // namespace

juce::Image decodeJpegPicture (const std::uint8_t* data, std::size_t size, juce::Image recycled) noexcept
{
    int fullWidth = 0, fullHeight = 0;
    return decodeJpegPictureCovering (data, size, 0, fullWidth, fullHeight, std::move (recycled));
}

juce::Image decodeJpegPictureCovering (const std::uint8_t* data, std::size_t size, int longerSide,
                                       int& fullWidth, int& fullHeight, juce::Image recycled) noexcept
{
    return decodeJpeg (data, size, longerSide, nullptr, 1, fullWidth, fullHeight, std::move (recycled));
}

juce::Image decodeJpegPictureDownscaled (const std::uint8_t* data, std::size_t size,
                                         const std::function<juce::Point<int> (int, int)>& sizeFor, int orientation,
                                         int& fullWidth, int& fullHeight) noexcept
{
    return decodeJpeg (data, size, 0, &sizeFor, orientation, fullWidth, fullHeight, {});
}

namespace
{
juce::Image decodeJpeg (const std::uint8_t* data, std::size_t size, int longerSide,
                        const std::function<juce::Point<int> (int, int)>* sizeFor, int orientation,
                        int& fullWidth, int& fullHeight, juce::Image recycled) noexcept
{
    fullWidth = fullHeight = 0;

    if (data == nullptr || size == 0)
        return {};

    JpegDecodeState state;
    state.recycled = std::move (recycled);
    state.coverSide = longerSide;
    state.sizeFor = sizeFor;
    state.orientation = orientation >= 2 && orientation <= 8 ? orientation : 1;
    state.info.err = jpeg_std_error (&state.errorManager);
    state.errorManager.error_exit = leaveDecoder;
    state.errorManager.emit_message = emitMessage;
    state.errorManager.output_message = discardDecoderMessage;
    state.progress.progress_monitor = monitorProgress;
    state.info.client_data = &state;

    bool decoded = false;

    try
    {
        decoded = runDecoder (state, data, size);

        // Decoded as it is (not through the downscaler, which turns as it writes): turned now.
        if (decoded && ! state.downscaler.has_value() && state.orientation > 1)
        {
            state.pixels.reset();
            state.image = applyExifOrientation (state.image, state.orientation);
            decoded = state.image.isValid();
        }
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
    state.downscaler.reset();

    if (state.created)
        jpeg_destroy_decompress (&state.info);

    if (! decoded)
        return {};

    fullWidth = state.fullWidth;
    fullHeight = state.fullHeight;
    return state.image;
}
} // namespace
