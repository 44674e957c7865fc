#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/imaging/PixelOrder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace
{

// Everything that must survive a longjmp out of libjpeg lives here, in the
// caller's frame.
struct JpegEncodeState
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errorManager {};
    std::jmp_buf jump {};
    bool created = false;
    unsigned char* buffer = nullptr;   // libjpeg's output, grown by it with malloc
    unsigned long size = 0;
};

JpegEncodeState& encodeStateOf (j_common_ptr info)
{
    return *static_cast<JpegEncodeState*> (info->client_data);
}

[[noreturn]] void leaveEncoder (j_common_ptr info)
{
    std::longjmp (encodeStateOf (info).jump, 1);
}

void discardEncoderMessage (j_common_ptr) {}

// Runs libjpeg; no object with a destructor lives in this frame while it runs.
bool runEncoder (JpegEncodeState& state, const juce::Image::BitmapData& pixels, float quality, JSAMPROW convertedRow)
{
    auto& info = state.info;

    if (setjmp (state.jump) != 0)
        return false;

    state.created = true;
    jpeg_create_compress (&info);
    jpeg_mem_dest (&info, &state.buffer, &state.size);

    info.image_width = (JDIMENSION) pixels.width;
    info.image_height = (JDIMENSION) pixels.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);

    // The framework's writer: JFIF at 72 dpi, float DCT, optimised tables.
    info.write_JFIF_header = TRUE;
    info.density_unit = 0;
    info.X_density = 72;
    info.Y_density = 72;
    info.dct_method = JDCT_FLOAT;
    info.optimize_coding = TRUE;
    jpeg_set_quality (&info, juce::jlimit (0, 100, juce::roundToInt ((quality < 0.0f ? 0.85f : quality) * 100.0f)), TRUE);

    const bool inPlace = pixels.pixelFormat == juce::Image::RGB && pixels.pixelStride == 3;
    if (inPlace)
        info.in_color_space = veltrix::pixelRgbIsBgr ? JCS_EXT_BGR : JCS_EXT_RGB;

    jpeg_start_compress (&info, TRUE);

    while (info.next_scanline < info.image_height)
    {
        const int y = (int) info.next_scanline;
        JSAMPROW row = convertedRow;

        if (inPlace)
            row = pixels.getLinePointer (y);
        else
            for (int x = 0; x < pixels.width; ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                convertedRow[x * 3 + 0] = colour.getRed();
                convertedRow[x * 3 + 1] = colour.getGreen();
                convertedRow[x * 3 + 2] = colour.getBlue();
            }

        jpeg_write_scanlines (&info, &row, 1);
    }

    jpeg_finish_compress (&info);
    return true;
}
} // namespace

bool encodeJpegPicture (const juce::Image& image, float quality, juce::MemoryOutputStream& out)
{
    out.reset();

    if (! image.isValid())
        return false;

    JpegEncodeState state;
    state.info.err = jpeg_std_error (&state.errorManager);
    state.errorManager.error_exit = leaveEncoder;
    state.errorManager.output_message = discardEncoderMessage;
    state.info.client_data = &state;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::HeapBlock<JSAMPLE> convertedRow ((size_t) pixels.width * 3);
    const bool encoded = convertedRow != nullptr && runEncoder (state, pixels, quality, convertedRow.get());

    if (state.created)
        jpeg_destroy_compress (&state.info);

    // The buffer is ours once the compression has finished; after a failure
    // the pointer may name memory libjpeg has already replaced, so it is left.
    const bool written = encoded && state.buffer != nullptr && out.write (state.buffer, (size_t) state.size);
    if (encoded)
        std::free (state.buffer);

    if (! written)
        out.reset();

    return written;
}
