#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>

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

// The size resizeToMaxDimension gives a w x h picture (w x h itself when it
// fits, when maxSide is 0 or negative, or for an empty size).
juce::Point<int> sizeWithinMaxDimension (int w, int h, int maxSide);

// The image resampled to exactly newWidth x newHeight by the same area
// averaging (meant for downscaling); the same image when it already has that
// size, is null or a side is not positive. Never throws: without scratch
// memory the image is returned as it is. A null image when the work is
// cancelled part way (platform/threading/WorkCancellation.h); so also for
// resizeToMaxDimension.
juce::Image resizeToSize (const juce::Image& image, int newWidth, int newHeight);

// The same area averaging for a picture handed over one row at a time, top to
// bottom, written into `destination` as its rows complete: the destination
// gets the pixels resizeToSize would give, without the whole source picture
// ever being held. For downscaling (no side of the result larger than the
// source's) of RGB pictures; rows are in the destination's pixel layout.
// With an EXIF orientation 2..8 the destination is the result turned upright
// as applyExifOrientation turns it (its sides swapped for 5..8), each
// completed row written straight to its upright place.
// Building it may throw std::bad_alloc (its few rows of scratch memory).
class RowDownscaler
{
public:
    RowDownscaler (const juce::Image& destination, int sourceWidth, int sourceHeight, int orientation = 1);
    ~RowDownscaler();

    // The next source row (sourceWidth pixels); rows beyond the source's height are ignored.
    void addRow (const std::uint8_t* row) noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};
