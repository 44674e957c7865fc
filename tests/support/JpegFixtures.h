#pragma once

#include "support/ImageFixtures.h"

// JPEG files made with libjpeg's own encoder, for the kinds the framework's
// encoder cannot make: progressive, grayscale, CMYK and YCCK, chosen scan
// counts.
namespace veltrix::test
{
enum class JpegColour { ycc, grayscale };

struct JpegOptions
{
    JpegColour colour = JpegColour::ycc;
    bool progressive = false;   // libjpeg's standard progression
    int scanCount = 0;          // > 0: grayscale progressive with exactly this many scans (64..694)
    int quality = 90;
    bool fullChroma = false;    // 4:4:4 instead of 4:2:0
    int restartRows = 0;        // restart marker every this many MCU rows
};

// The image (read as RGB) encoded by libjpeg; empty when libjpeg refuses
// the options.
Bytes encodeJpegWithLibjpeg (const juce::Image& image, const JpegOptions& options = {});

// A four-channel JPEG from raw C, M, Y, K samples (4 bytes per pixel, row by
// row), stored as given, as CMYK or as YCCK. With `adobeMarker` the file
// carries the Adobe segment that marks its samples as inverted (255 = no ink),
// as Adobe's programs write them.
Bytes encodeCmykJpeg (int width, int height, const Bytes& samples, bool ycck, bool adobeMarker);
} // namespace veltrix::test
