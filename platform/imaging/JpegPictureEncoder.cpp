#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/imaging/PixelOrder.h"
#include "platform/memory/MappedBlock.h"
#include "platform/threading/WorkCancellation.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <jpeglib.h>

namespace
{
// What libjpeg writes goes into the caller's stream through this buffer.
constexpr std::size_t outputBufferBytes = 64 * 1024;

// The coefficients of a whole picture component, which optimised Huffman
// tables need kept from the first pass to the second: two bytes a
// coefficient, 36 MB for 12 megapixels, the largest buffer of an encode. They
// are held in a MappedBlock rather than in the library's pools (the C
// library's heap): a worker thread's arena would otherwise keep that much
// resident after every encode.
struct CoefficientArray
{
    JDIMENSION blocksPerRow = 0, rows = 0;
    bool zeroed = false;
    MappedBlock blocks;
    std::vector<JBLOCKROW> rowPointers;   // empty until the array is made
};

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
    std::vector<std::unique_ptr<CoefficientArray>> coefficientArrays;
    void (*makeLibraryArrays) (j_common_ptr) = nullptr;   // the library's own, for any other array

    // Null when there is no memory for it.
    CoefficientArray* addCoefficientArray (JDIMENSION blocksPerRow, JDIMENSION rows, bool zeroed) noexcept
    {
        try
        {
            coefficientArrays.push_back (std::make_unique<CoefficientArray>());
            auto& array = *coefficientArrays.back();
            array.blocksPerRow = blocksPerRow;
            array.rows = rows;
            array.zeroed = zeroed;
            return &array;
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }

    // False when there is no memory for them.
    bool makeCoefficientArrays() noexcept
    {
        try
        {
            for (auto& array : coefficientArrays)
            {
                if (! array->rowPointers.empty())
                    continue;

                const auto rowBytes = (std::size_t) array->blocksPerRow * sizeof (JBLOCK);
                array->blocks = MappedBlock (rowBytes * array->rows);
                if (array->zeroed && ! array->blocks.isMapped())   // a mapping reads as zero already
                    std::memset (array->blocks.data(), 0, array->blocks.size());

                array->rowPointers.resize (array->rows);
                for (JDIMENSION row = 0; row < array->rows; ++row)
                    array->rowPointers[row] = reinterpret_cast<JBLOCKROW> (array->blocks.data() + row * rowBytes);
            }
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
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

jvirt_barray_ptr requestCoefficientArray (j_common_ptr info, int pool, boolean zeroed, JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION)
{
    CoefficientArray* array = nullptr;
    if (pool == JPOOL_IMAGE && blocksPerRow > 0 && rows > 0)
        array = encodeStateOf (info).addCoefficientArray (blocksPerRow, rows, zeroed != FALSE);
    if (array == nullptr)
        leaveEncoder (info);
    return reinterpret_cast<jvirt_barray_ptr> (array);
}

void makeArrays (j_common_ptr info)
{
    auto& state = encodeStateOf (info);
    if (! state.makeCoefficientArrays())
        leaveEncoder (info);
    state.makeLibraryArrays (info);
}

JBLOCKARRAY accessCoefficientRows (j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION firstRow, JDIMENSION count, boolean)
{
    auto& array = *reinterpret_cast<CoefficientArray*> (handle);
    if (array.rowPointers.empty() || firstRow > array.rows || count > array.rows - firstRow)
        leaveEncoder (info);
    return array.rowPointers.data() + firstRow;
}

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
    state.makeLibraryArrays = info.mem->realize_virt_arrays;
    info.mem->request_virt_barray = requestCoefficientArray;
    info.mem->realize_virt_arrays = makeArrays;
    info.mem->access_virt_barray = accessCoefficientRows;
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
