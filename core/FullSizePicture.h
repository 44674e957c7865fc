#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

// One picture as the plug-in holds it, full-size or downscaled: either a
// decoded image, or only its encoded bytes (a data URL, or the bytes of the
// picture's file) with the EXIF orientation to apply and the upright size,
// decoded again each time somebody asks for the image. Held encoded, fifty
// 12-megapixel pictures cost their JPEG bytes instead of 49 MB of pixels each
// (and their 2268-pixel copies theirs instead of 15 MB each); the data URL
// text is shared with the data URL map.
//
// A value type; copies share the image or the text. Safe to copy and read
// from any thread as long as each copy is used by one thread at a time.
class FullSizePicture
{
public:
    FullSizePicture() = default;

    // Holds this decoded image as it is.
    FullSizePicture (const juce::Image& image);   // NOLINT: a picture is an image to every user of the map

    // Holds only the data URL; `orientation` (EXIF 1..8) is applied to the
    // decoded bytes, and width and height are those of the upright image.
    static FullSizePicture encoded (const juce::String& dataUrl, int orientation, int width, int height);

    // Holds the bytes of an image file (PNG, JPEG or GIF) as they are; as above.
    static FullSizePicture encoded (juce::MemoryBlock fileBytes, int orientation, int width, int height);

    // The picture as an image: the held one, or the data URL decoded and
    // turned upright now. A null image when nothing is held or the bytes no
    // longer decode.
    juce::Image getImage() const;

    bool isValid() const noexcept   { return width > 0 && height > 0; }
    bool isEncoded() const noexcept { return ! image.isValid() && (dataUrl.isNotEmpty() || fileBytes != nullptr); }
    int getWidth() const noexcept   { return width; }
    int getHeight() const noexcept  { return height; }
    const juce::String& getDataUrl() const noexcept { return dataUrl; }   // empty when file bytes are held

    // The file bytes held by the second form of encoded(); null otherwise.
    const juce::MemoryBlock* getFileBytes() const noexcept { return fileBytes.get(); }

    // The same picture: copies of one held image, of one held data URL text
    // or of one held file's bytes (the very same storage) with the same
    // orientation and size.
    bool operator== (const FullSizePicture& other) const noexcept;
    bool operator!= (const FullSizePicture& other) const noexcept { return ! operator== (other); }

private:
    juce::Image image;
    juce::String dataUrl;
    std::shared_ptr<const juce::MemoryBlock> fileBytes;   // shared by copies, never changed
    int orientation = 1;
    int width = 0, height = 0;
};
