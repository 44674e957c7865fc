// Long picture work gives way part way once whoever it is done for no longer
// wants it (platform/threading/WorkCancellation.h): decoding each format,
// decoding while downscaling, resizing, turning and encoding end early with
// no result, asking again and again while they work; without a check in
// place, or with one that never says so, they give their result.

#include <gtest/gtest.h>

#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/ImageResize.h"
#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/imaging/PictureDecoder.h"
#include "platform/threading/WorkCancellation.h"
#include "support/GifFixtures.h"
#include "support/ImageFixtures.h"
#include "support/JpegFixtures.h"

#include <functional>

using namespace veltrix::test;

namespace
{
constexpr int side = 1024;

struct PictureWork
{
    const char* name;
    std::function<bool()> run;   // true when the work gave its result
};

const juce::Image& sourceImage()
{
    static const auto image = makeQuadrantImage (side, side);
    return image;
}

std::vector<PictureWork> pictureWork()
{
    static const auto jpeg = encodeJpeg (sourceImage());
    static const auto progressive = encodeJpegWithLibjpeg (sourceImage(), { JpegColour::ycc, true });
    static const auto png = encodePng (sourceImage());
    static const auto gif = []
    {
        GifPicture picture;
        picture.width = picture.height = side;
        picture.globalTable = makeGifTable (16);
        picture.indices.resize ((std::size_t) side * side);
        for (std::size_t i = 0; i < picture.indices.size(); ++i)
            picture.indices[i] = (std::uint8_t) ((i / 7) % 16);
        return encodeGif (picture).bytes;
    }();

    const auto decodes = [] (const Bytes& bytes) { return [&bytes] { return decodePicture (bytes.data(), bytes.size()).isValid(); }; };

    return {
        { "decoding a JPEG", decodes (jpeg) },
        { "decoding a progressive JPEG", decodes (progressive) },
        { "decoding a PNG", decodes (png) },
        { "decoding a GIF", decodes (gif) },
        { "decoding a JPEG into a downscaled copy", []
          {
              return decodePictureDownscaled (jpeg.data(), jpeg.size(), [] (int, int) { return juce::Point<int> (300, 300); }, 6).image.isValid();
          } },
        { "resizing", [] { return resizeToSize (sourceImage(), 300, 300).isValid(); } },
        { "turning upright", [] { return applyExifOrientation (sourceImage(), 6).isValid(); } },
        { "encoding a JPEG", []
          {
              juce::MemoryOutputStream out;
              const bool encoded = encodeJpegPicture (sourceImage(), 0.9f, out);
              EXPECT_EQ (encoded, out.getDataSize() > 0);
              return encoded;
          } },
    };
}
} // namespace

TEST (PictureWorkCancellation, LongPictureWorkGivesWayPartWay)
{
    for (const auto& work : pictureWork())
    {
        SCOPED_TRACE (work.name);

        EXPECT_TRUE (work.run()) << "no result without a check in place";

        int asked = 0;
        {
            const ScopedWorkCancellation wanted ([&asked] { ++asked; return false; });
            EXPECT_TRUE (work.run()) << "no result while it is still wanted";
        }
        EXPECT_GE (asked, 3) << "the work hardly asks whether it is still wanted";

        // No longer wanted from the third question on: given up part way.
        int questions = 0;
        {
            const ScopedWorkCancellation partWay ([&questions] { return ++questions >= 3; });
            EXPECT_FALSE (work.run());
        }
        EXPECT_EQ (questions, 3) << "went on asking after it was told";
    }
}

// Checks nest: the work is cancelled while any of them says so, and only on
// the thread that put them in place, for as long as they are in place.
TEST (PictureWorkCancellation, ChecksNestAndBelongToTheirThread)
{
    EXPECT_FALSE (isWorkCancelled());
    {
        const ScopedWorkCancellation outer ([] { return true; });
        {
            const ScopedWorkCancellation inner ([] { return false; });
            EXPECT_TRUE (isWorkCancelled());

            bool elsewhere = true;
            std::thread ([&elsewhere] { elsewhere = isWorkCancelled(); }).join();
            EXPECT_FALSE (elsewhere);
        }
        EXPECT_TRUE (isWorkCancelled());
    }
    EXPECT_FALSE (isWorkCancelled());

    const ScopedWorkCancellation never ([] { return false; });
    EXPECT_FALSE (isWorkCancelled());
}
