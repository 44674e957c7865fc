#pragma once

#include <juce_graphics/juce_graphics.h>

#include "platform/files/CloseOnExecFile.h"
#include "platform/imaging/HeldDataUrl.h"

#include <memory>

// One picture as the plug-in holds it, full-size or downscaled: either a
// decoded image, or only its encoded bytes (a data URL) with the EXIF
// orientation to apply and the upright size, or a reference to the picture's
// own file, decoded again each time somebody asks for the image. Held encoded,
// fifty 12-megapixel pictures cost their JPEG bytes instead of 49 MB of pixels
// each (and their 2268-pixel copies theirs instead of 15 MB each); the data
// URL text is shared with the data URL map. A picture held as its file costs
// nothing but the file's name: the file is read again when the image is asked
// for, and when it changed, was swapped for another or is gone since, an
// upright data URL (the one the data URL map holds for the page) is decoded
// instead.
//
// A value type; copies share the image or the text. Safe to copy and read
// from any thread as long as each copy is used by one thread at a time.
class FullSizePicture
{
public:
    FullSizePicture() = default;

    // Holds this decoded image as it is.
    FullSizePicture (const juce::Image& image);   // NOLINT: a picture is an image to every user of the map

    // Holds only the data URL (its text or its bytes); `orientation` (EXIF
    // 1..8) is applied to the decoded bytes, and width and height are those of
    // the upright image.
    static FullSizePicture encoded (const HeldDataUrl& dataUrl, int orientation, int width, int height);

    // Reads a picture's own file whole, as the full-size picture reads it:
    // capped like a download (maxPictureBodyBytes), refused when the name is a
    // symbolic link, and, when `expected` is valid, read only while it is that
    // very file, unchanged. `readFrom` receives the identity of the file read.
    static bool readFile (const juce::File& file, juce::MemoryBlock& bytes,
                          const veltrix::FileIdentity& expected = {}, veltrix::FileIdentity* readFrom = nullptr);

    // The same read into a MappedBlock (for worker threads; throws
    // std::bad_alloc when there is no memory for the file).
    static bool readFile (const juce::File& file, MappedBlock& bytes,
                          const veltrix::FileIdentity& expected = {}, veltrix::FileIdentity* readFrom = nullptr);

    // Refers to an image file (PNG, JPEG or GIF) that was read with this
    // identity; `orientation` (EXIF 1..8) is applied to the decoded file, and
    // width and height are those of the upright image. `fallbackDataUrl` holds
    // the same picture, upright, for when the name no longer leads to that very
    // file unchanged, it cannot be read or it decodes to another size.
    static FullSizePicture ofFile (const juce::File& file, const veltrix::FileIdentity& identity, int orientation,
                                   int width, int height, const HeldDataUrl& fallbackDataUrl);

    // The picture as an image: the held one, or the file read again or the
    // data URL decoded and turned upright now. A null image when nothing is
    // held or the bytes no longer decode. Reads a file: call it off the
    // message thread for a picture held encoded.
    juce::Image getImage() const;

    bool isValid() const noexcept   { return width > 0 && height > 0; }
    bool isEncoded() const noexcept { return ! image.isValid() && (! dataUrl.isEmpty() || sourceFile != nullptr); }
    int getWidth() const noexcept   { return width; }
    int getHeight() const noexcept  { return height; }
    const HeldDataUrl& getDataUrl() const noexcept { return dataUrl; }   // for a file: the fallback

    // The file ofFile() refers to; a null file otherwise.
    juce::File getSourceFile() const;

    // The same picture: copies of one held image, of one held data URL (the
    // very same text or bytes) or of one file reference, with the same
    // orientation and size.
    bool operator== (const FullSizePicture& other) const noexcept;
    bool operator!= (const FullSizePicture& other) const noexcept { return ! operator== (other); }

private:
    juce::Image image;
    HeldDataUrl dataUrl;
    struct SourceFile
    {
        juce::File file;
        veltrix::FileIdentity identity;
    };

    juce::Image readSourceFile() const;

    std::shared_ptr<const SourceFile> sourceFile;   // shared by copies, never changed
    int orientation = 1;
    int width = 0, height = 0;
};
