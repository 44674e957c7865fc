#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <functional>

// Decoding of picture bytes that come from outside (LAN uploads, the web
// service, websocket messages, restored state blobs) without trusting them.
// Takes the formats the framework's image loader takes: PNG, JPEG and GIF
// (first frame). Safe on any thread; keeps no state.

// The format named by the bytes' signature: "png" (the 8-byte PNG signature),
// "jpeg" (FF D8 FF), "gif" ("GIF87a" or "GIF89a"), or the empty text.
// Looks at the first bytes only; says nothing about the rest.
juce::String detectPictureFormat (const void* data, std::size_t size);

// The picture as an image: RGB for pictures without transparency,
// premultiplied ARGB for those with it (PNG alpha or tRNS, GIF transparent
// colour), with the image property "originalImageHadAlpha" set as the
// framework's loaders set it. A null image for anything that is not a
// complete, decodable PNG, JPEG or GIF: unknown or damaged bytes, a picture
// cut short, a checksum error, or a declared size beyond maxPictureSide per
// side or maxPicturePixels in all (refused before any pixel memory is
// allocated; see platform/imaging/PictureAllocation.h). Never throws, never reads outside
// [data, data + size).
juce::Image decodePicture (const void* data, std::size_t size) noexcept;

// As above; a JPEG picture is decoded into `recycled` when it is an RGB image
// of the picture's size whose pixels nothing else shares (hand it over with
// std::move), so decoding picture after picture fills the same memory again.
// What the result holds does not depend on `recycled`.
juce::Image decodePicture (const void* data, std::size_t size, juce::Image recycled) noexcept;

// A picture decoded for a copy no larger than a given longer side.
struct DecodedPicture
{
    juce::Image image;                 // null when the bytes do not decode
    int fullWidth = 0, fullHeight = 0; // the picture's own size
};

// As decodePicture, but a JPEG picture may come out smaller than it is: at
// the smallest of libjpeg's scales n/8 whose longer side still is at least
// `longerSide` (see decodeJpegPictureCovering). PNG and GIF pictures, and
// every picture when longerSide is 0 or less, come out whole.
DecodedPicture decodePictureCovering (const void* data, std::size_t size, int longerSide) noexcept;

// The picture at exactly the size sizeFor gives from its own size (called
// once; a side beyond the picture's keeps the picture's own size), downscaled
// by area averaging as resizeToSize does, then turned upright by the EXIF
// orientation as applyExifOrientation turns it (1: as it is). A JPEG picture
// is decoded at the smallest of libjpeg's scales that covers that size and
// its rows averaged and put in their upright places as they are decoded, so
// neither the larger decode nor a second copy for the turn is ever held; PNG
// and GIF pictures are decoded whole, then downscaled and turned.
DecodedPicture decodePictureDownscaled (const void* data, std::size_t size,
                                        const std::function<juce::Point<int> (int, int)>& sizeFor,
                                        int orientation = 1) noexcept;
