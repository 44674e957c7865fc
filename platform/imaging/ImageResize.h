#pragma once

#include <juce_graphics/juce_graphics.h>

// Downscaling of received pictures to a longest side.
//
// Returns the very same image when both sides fit within maxSide, when the
// image is null, or when maxSide is 0 or negative (an unusable limit keeps the
// picture unscaled and valid). Otherwise scales by s = maxSide / max(w, h)
// (single precision), new sides w·s and h·s truncated toward zero and kept at
// least 1 pixel, resampled by area averaging (box filter over the exact
// footprint of each destination pixel). The result has the source's pixel
// format and image type; the source is never modified. Never throws: if the
// scratch memory cannot be had, the image is returned unscaled.
juce::Image resizeToMaxDimension (const juce::Image& image, const int& maxSide);
