#include "platform/imaging/ImageResize.h"

#include "platform/imaging/PictureAllocation.h"
#include "platform/threading/WorkCancellation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace
{
//==============================================================================
// Area-averaging weights along one axis: destination pixel i covers the
// source interval [i * ratio, (i + 1) * ratio), ratio = source / destination;
// each source pixel it touches is weighted by the length of its overlap, the
// weights of one destination pixel summing to 1.
struct AxisMap
{
    struct Footprint
    {
        int first;       // first source pixel
        int count;       // number of source pixels
        int weightIndex; // index of the first weight in `weights`
    };

    std::vector<Footprint> footprints;
    std::vector<float> weights;
};

AxisMap makeAxisMap (int sourceLength, int destLength)
{
    AxisMap map;
    map.footprints.reserve ((size_t) destLength);
    map.weights.reserve ((size_t) destLength * (size_t) (sourceLength / destLength + 2));

    const double ratio = (double) sourceLength / (double) destLength;

    for (int i = 0; i < destLength; ++i)
    {
        const double lo = (double) i * ratio;
        const double hi = (i == destLength - 1) ? (double) sourceLength : (double) (i + 1) * ratio;

        const int first = std::clamp ((int) std::floor (lo), 0, sourceLength - 1);
        const int last  = std::clamp ((int) std::ceil (hi), first + 1, sourceLength); // exclusive

        const auto weightIndex = (int) map.weights.size();
        double total = 0.0;

        for (int j = first; j < last; ++j)
        {
            const double overlap = std::max (0.0, std::min (hi, (double) (j + 1)) - std::max (lo, (double) j));
            map.weights.push_back ((float) overlap);
            total += overlap;
        }

        if (total <= 0.0) // cannot happen for lo < hi; keep the weights usable anyway
        {
            std::fill (map.weights.begin() + weightIndex, map.weights.end(), 0.0f);
            map.weights[(size_t) weightIndex] = 1.0f;
            total = 1.0;
        }

        for (auto k = (size_t) weightIndex; k < map.weights.size(); ++k)
            map.weights[k] = (float) (map.weights[k] / total);

        map.footprints.push_back ({ first, last - first, weightIndex });
    }

    return map;
}

// One source row (channels bytes per pixel) averaged horizontally into
// destWidth * channels floats.
template <size_t channels>
void resampleRow (const std::uint8_t* in, float* out, const AxisMap& map) noexcept
{
    const float* weights = map.weights.data();

    for (const auto& fp : map.footprints)
    {
        float acc[channels] = {};
        const std::uint8_t* p = in + (size_t) fp.first * channels;
        const float* w = weights + fp.weightIndex;

        for (int k = 0; k < fp.count; ++k)
        {
            for (size_t c = 0; c < channels; ++c)
                acc[c] += w[k] * (float) p[c];

            p += channels;
        }

        for (size_t c = 0; c < channels; ++c)
            out[c] = acc[c];

        out += channels;
    }
}

// False when the work was cancelled part way (see WorkCancellation).
template <size_t channels>
bool resampleImage (const juce::Image::BitmapData& src, const juce::Image::BitmapData& dst)
{
    const auto columns = makeAxisMap (src.width, dst.width);
    const auto rows = makeAxisMap (src.height, dst.height);

    const auto rowFloats = (size_t) dst.width * channels;
    std::vector<float> sourceRow (rowFloats); // the last source row averaged horizontally
    std::vector<float> acc (rowFloats);
    int sourceRowIndex = -1;

    for (int y = 0; y < dst.height; ++y)
    {
        if (y % 16 == 0 && isWorkCancelled())
            return false;

        const auto& fp = rows.footprints[(size_t) y];
        std::fill (acc.begin(), acc.end(), 0.0f);

        for (int k = 0; k < fp.count; ++k)
        {
            const int j = fp.first + k;

            // Consecutive destination rows share at most their boundary source
            // row, so remembering the last one averages each source row once.
            if (j != sourceRowIndex)
            {
                resampleRow<channels> (src.getLinePointer (j), sourceRow.data(), columns);
                sourceRowIndex = j;
            }

            const float wy = rows.weights[(size_t) (fp.weightIndex + k)];
            const float* in = sourceRow.data();
            float* a = acc.data();

            for (size_t i = 0; i < rowFloats; ++i)
                a[i] += wy * in[i];
        }

        auto* out = dst.getLinePointer (y);

        for (size_t i = 0; i < rowFloats; ++i)
            out[i] = (std::uint8_t) std::min (255.0f, acc[i] + 0.5f);
    }
    return true;
}
} // namespace

//==============================================================================
struct RowDownscaler::State
{
    State (const juce::Image& destination, int sourceWidth, int sourceHeight, int orientationIn)
        : orientation (orientationIn >= 2 && orientationIn <= 8 ? orientationIn : 1),
          width (orientation >= 5 ? destination.getHeight() : destination.getWidth()),
          height (orientation >= 5 ? destination.getWidth() : destination.getHeight()),
          pixels (destination, juce::Image::BitmapData::writeOnly),
          columns (makeAxisMap (sourceWidth, width)),
          rows (makeAxisMap (sourceHeight, height)),
          rowFloats ((size_t) width * 3),
          finished (orientation > 1 ? rowFloats : 0),
          sourceRow (rowFloats),
          current (rowFloats),
          next (rowFloats)
    {
    }

    // Where pixel x of finished row y goes in the destination: the byte
    // offset of x = 0, and the step from one x to the next. The inverse of
    // applyExifOrientation's map from upright pixels to the picture's own.
    std::pair<std::ptrdiff_t, std::ptrdiff_t> placeOfRow (int y) const noexcept
    {
        const std::ptrdiff_t ps = pixels.pixelStride, ls = pixels.lineStride;
        const int w = width, h = height;
        auto at = [&] (int X, int Y) { return (std::ptrdiff_t) X * ps + (std::ptrdiff_t) Y * ls; };

        switch (orientation)
        {
            case 2:  return { at (w - 1, y), -ps };
            case 3:  return { at (w - 1, h - 1 - y), -ps };
            case 4:  return { at (0, h - 1 - y), ps };
            case 5:  return { at (y, 0), ls };
            case 6:  return { at (h - 1 - y, 0), ls };
            case 7:  return { at (h - 1 - y, w - 1), -ls };
            case 8:  return { at (y, w - 1), -ls };
            default: return { at (0, y), ps };
        }
    }

    const int orientation;
    const int width, height;   // of the downscaled picture before it is turned
    const juce::Image::BitmapData pixels;
    const AxisMap columns, rows;
    const size_t rowFloats;
    std::vector<std::uint8_t> finished;   // a finished row on its way to its upright place
    std::vector<float> sourceRow;   // the latest source row averaged horizontally
    std::vector<float> current;     // sums of the lowest destination row not written yet
    std::vector<float> next;        // and of the one after it, which a source row may share
    int sourceIndex = 0;
    int destinationIndex = 0;
};

RowDownscaler::RowDownscaler (const juce::Image& destination, int sourceWidth, int sourceHeight, int orientation)
    : state (std::make_unique<State> (destination, sourceWidth, sourceHeight, orientation))
{
}

RowDownscaler::~RowDownscaler() = default;

void RowDownscaler::addRow (const std::uint8_t* row) noexcept
{
    auto& s = *state;
    const int j = s.sourceIndex++;

    if (s.destinationIndex >= s.height)
        return;

    resampleRow<3> (row, s.sourceRow.data(), s.columns);

    // Area averaging downwards touches a source row from at most two
    // destination rows: the lowest one not written yet and the next.
    for (int k = 0; k < 2; ++k)
    {
        const int y = s.destinationIndex + k;
        if (y >= s.height)
            break;

        const auto& fp = s.rows.footprints[(size_t) y];
        if (j < fp.first || j >= fp.first + fp.count)
            continue;

        const float wy = s.rows.weights[(size_t) (fp.weightIndex + (j - fp.first))];
        float* a = (k == 0 ? s.current : s.next).data();
        const float* in = s.sourceRow.data();

        for (size_t i = 0; i < s.rowFloats; ++i)
            a[i] += wy * in[i];
    }

    // The lowest destination row is complete with its last source row.
    const auto& lowest = s.rows.footprints[(size_t) s.destinationIndex];
    if (j == lowest.first + lowest.count - 1)
    {
        auto* out = s.orientation > 1 ? s.finished.data() : s.pixels.getLinePointer (s.destinationIndex);

        for (size_t i = 0; i < s.rowFloats; ++i)
            out[i] = (std::uint8_t) std::min (255.0f, s.current[i] + 0.5f);

        if (s.orientation > 1)
        {
            const auto [first, step] = s.placeOfRow (s.destinationIndex);
            auto offset = first;

            for (int x = 0; x < s.width; ++x, offset += step)
                std::memcpy (s.pixels.data + offset, out + (size_t) x * 3, 3);
        }

        std::swap (s.current, s.next);
        std::fill (s.next.begin(), s.next.end(), 0.0f);
        ++s.destinationIndex;
    }
}

//==============================================================================
juce::Point<int> sizeWithinMaxDimension (int w, int h, int maxSide)
{
    if (maxSide <= 0 || w <= 0 || h <= 0 || (w <= maxSide && h <= maxSide))
        return { std::max (0, w), std::max (0, h) };

    const float scale = (float) maxSide / (float) std::max (w, h);
    return { std::clamp ((int) ((float) w * scale), 1, w),
             std::clamp ((int) ((float) h * scale), 1, h) };
}

juce::Image resizeToMaxDimension (const juce::Image& image, const int& maxSide)
{
    if (! image.isValid())
        return image;

    const auto size = sizeWithinMaxDimension (image.getWidth(), image.getHeight(), maxSide);
    return resizeToSize (image, size.x, size.y);
}

juce::Image resizeToSize (const juce::Image& image, int newWidth, int newHeight)
{
    if (! image.isValid() || newWidth <= 0 || newHeight <= 0
        || (newWidth == image.getWidth() && newHeight == image.getHeight()))
        return image;

    try
    {
        auto result = image.getFormat() == juce::Image::SingleChannel
                          ? juce::Image (image.getFormat(), newWidth, newHeight, false, *image.getPixelData()->createType())
                          : allocatePictureImage (image.getFormat(), newWidth, newHeight, false);
        if (! result.isValid())
            return image;

        const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

        if (src.pixelFormat != dst.pixelFormat || src.pixelStride != dst.pixelStride)
            return image.rescaled (newWidth, newHeight, juce::Graphics::highResamplingQuality);

        bool resampled = false;
        switch (src.pixelStride)
        {
            case 1:  resampled = resampleImage<1> (src, dst); break;
            case 3:  resampled = resampleImage<3> (src, dst); break;
            case 4:  resampled = resampleImage<4> (src, dst); break;
            default: return image.rescaled (newWidth, newHeight, juce::Graphics::highResamplingQuality);
        }

        return resampled ? result : juce::Image();
    }
    catch (const std::bad_alloc&)
    {
        return image;
    }
}
