#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/imaging/PixelOrder.h"
#include "platform/threading/WorkCancellation.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <jpeglib.h>

namespace
{
// What libjpeg writes goes into the caller's stream through this buffer.
constexpr std::size_t outputBufferBytes = 64 * 1024;

// Everything that must survive a longjmp out of libjpeg lives here, in the
// caller's frame.
struct JpegEncodeState
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errorManager {};
    jpeg_progress_mgr progress {};
    jpeg_destination_mgr destination {};
    std::jmp_buf jump {};
    bool created = false;
    juce::MemoryOutputStream* out = nullptr;
    juce::HeapBlock<JOCTET> buffer;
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

// Called by libjpeg between pieces of its work: ends an encode that is no
// longer wanted.
void monitorEncoding (j_common_ptr info)
{
    if (isWorkCancelled())
        leaveEncoder (info);
}

void startOutput (j_compress_ptr info)
{
    auto& state = encodeStateOf (reinterpret_cast<j_common_ptr> (info));
    state.destination.next_output_byte = state.buffer.get();
    state.destination.free_in_buffer = outputBufferBytes;
}

// Hands `count` bytes of the buffer to the stream; leaves libjpeg when the
// stream cannot take them.
void writeOutput (j_compress_ptr info, std::size_t count)
{
    auto& state = encodeStateOf (reinterpret_cast<j_common_ptr> (info));
    bool written = false;
    try
    {
        written = count == 0 || state.out->write (state.buffer.get(), count);
    }
    catch (const std::bad_alloc&)
    {
        written = false;
    }
    if (! written)
        leaveEncoder (reinterpret_cast<j_common_ptr> (info));
}

boolean emptyOutputBuffer (j_compress_ptr info)
{
    writeOutput (info, outputBufferBytes);   // the whole buffer, whatever free_in_buffer says
    startOutput (info);
    return TRUE;
}

void finishOutput (j_compress_ptr info)
{
    auto& state = encodeStateOf (reinterpret_cast<j_common_ptr> (info));
    writeOutput (info, outputBufferBytes - state.destination.free_in_buffer);
}

// Runs libjpeg; no object with a destructor lives in this frame while it runs.
bool runEncoder (JpegEncodeState& state, const juce::Image::BitmapData& pixels, float quality, JSAMPROW convertedRow)
{
    auto& info = state.info;

    if (setjmp (state.jump) != 0)
        return false;

    state.created = true;
    jpeg_create_compress (&info);
    info.dest = &state.destination;
    info.progress = &state.progress;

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
    state.progress.progress_monitor = monitorEncoding;
    state.destination.init_destination = startOutput;
    state.destination.empty_output_buffer = emptyOutputBuffer;
    state.destination.term_destination = finishOutput;
    state.out = &out;
    state.info.client_data = &state;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::HeapBlock<JSAMPLE> convertedRow ((size_t) pixels.width * 3);
    state.buffer.malloc (outputBufferBytes);
    const bool encoded = convertedRow != nullptr && state.buffer != nullptr && runEncoder (state, pixels, quality, convertedRow.get());

    if (state.created)
        jpeg_destroy_compress (&state.info);

    if (! encoded)
        out.reset();

    return encoded;
}
