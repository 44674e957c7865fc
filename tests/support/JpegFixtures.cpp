/*
 * Drives libjpeg's compressor directly to write JPEGs that JUCE's encoder cannot, such as
 * progressive, grayscale, CMYK/YCCK, or with a chosen scan script. Encoder owns one compress
 * object with an in-memory destination and turns libjpeg's fatal errors into a longjmp. Each
 * public function sets its jump point right after making an Encoder, and returns empty bytes when
 * libjpeg fails.
 */
#include "support/JpegFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace veltrix::test
{
namespace
{
struct Encoder
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    std::jmp_buf jump {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    static void leave (j_common_ptr c) { std::longjmp (static_cast<Encoder*> (c->client_data)->jump, 1); }

    Encoder()
    {
        info.err = jpeg_std_error (&errors);
        // libjpeg's standard error_exit ends the process; this one instead jumps back to the
        // caller's setjmp, found through client_data.
        errors.error_exit = leave;
        info.client_data = this;
        jpeg_create_compress (&info);
        jpeg_mem_dest (&info, &buffer, &size);
    }

    ~Encoder()
    {
        jpeg_destroy_compress (&info);
        // The output buffer is allocated by libjpeg's memory destination and released here.
        std::free (buffer);
    }

    Bytes bytes() const { return Bytes (buffer, buffer + size); }
};

// A valid grayscale progression of exactly `count` scans: the DC scan, one
// scan per AC coefficient, then successive-approximation refinements spread
// over the coefficients (each coefficient starts `refinements` bits down and
// gets one refinement scan per bit).
std::vector<jpeg_scan_info> grayscaleScript (int count)
{
    const int extra = count - 64;
    std::vector<int> refinements (64, 0);

    for (int i = 0; i < extra; ++i)
        ++refinements[(size_t) (1 + i % 63)];

    std::vector<jpeg_scan_info> script;
    script.push_back ({ 1, { 0 }, 0, 0, 0, 0 });

    for (int k = 1; k < 64; ++k)
        script.push_back ({ 1, { 0 }, k, k, 0, refinements[(size_t) k] });

    for (int k = 1; k < 64; ++k)
        for (int al = refinements[(size_t) k]; al > 0; --al)
            script.push_back ({ 1, { 0 }, k, k, al, al - 1 });

    return script;
}
} // namespace

Bytes encodeJpegWithLibjpeg (const juce::Image& image, const JpegOptions& options)
{
    const int width = image.getWidth(), height = image.getHeight();
    std::vector<std::uint8_t> rgb ((size_t) width * (size_t) height * 3);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            auto* p = rgb.data() + ((size_t) y * (size_t) width + (size_t) x) * 3;
            p[0] = c.getRed(); p[1] = c.getGreen(); p[2] = c.getBlue();
        }

    // The script is built before the Encoder and the jump point, so it stays valid while libjpeg
    // reads scan_info during compression.
    const auto script = options.scanCount > 0 ? grayscaleScript (options.scanCount) : std::vector<jpeg_scan_info>();
    Encoder e;

    if (setjmp (e.jump) != 0)
        return {};

    auto& info = e.info;
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults needs in_color_space already set, and the quality and colour-space calls
    // must follow it, since the defaults overwrite them.
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, options.quality, TRUE);

    // A custom script names only component 0, so it needs the single-component grayscale space.
    if (options.colour == JpegColour::grayscale || options.scanCount > 0)
        jpeg_set_colorspace (&info, JCS_GRAYSCALE);

    if (options.fullChroma)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;

    info.restart_in_rows = options.restartRows;

    if (options.scanCount > 0)
    {
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }
    else if (options.progressive)
    {
        jpeg_simple_progression (&info);
    }

    jpeg_start_compress (&info, TRUE);

    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = rgb.data() + (size_t) info.next_scanline * (size_t) width * 3;
        jpeg_write_scanlines (&info, &row, 1);
    }

    jpeg_finish_compress (&info);
    return e.bytes();
}

Bytes encodeCmykJpeg (int width, int height, const Bytes& samples, bool ycck, bool adobeMarker)
{
    Encoder e;

    if (setjmp (e.jump) != 0)
        return {};

    auto& info = e.info;
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 95, TRUE);
    jpeg_set_colorspace (&info, ycck ? JCS_YCCK : JCS_CMYK);

    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;

    info.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress (&info, TRUE);

    while (info.next_scanline < info.image_height)
    {
        // samples must hold width × height × 4 bytes; the const_cast only satisfies JSAMPROW's
        // non-const type.
        auto row = const_cast<JSAMPROW> (samples.data() + (size_t) info.next_scanline * (size_t) width * 4);
        jpeg_write_scanlines (&info, &row, 1);
    }

    jpeg_finish_compress (&info);
    return e.bytes();
}
} // namespace veltrix::test
