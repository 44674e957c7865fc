#pragma once

#include "platform/memory/MappedBlock.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// A data URL as a picture map holds it: either its text, or only the bytes a
// "data:image/jpeg;base64," data URL carries, a quarter smaller than the
// Base64 text. The text of a data URL held as bytes is written only when
// somebody asks for it (toString, writeTextInto), and is then exactly the
// text the bytes were made into: the prefix and their standard Base64 with
// "=" padding.
//
// Bytes are held in a MappedBlock: a large picture's bytes, made on a worker
// thread and kept until the picture goes, then go back to the system with it.
//
// A value type: copies share the text or the bytes, which are never changed.
// Safe to copy and read from any thread as long as each copy is used by one
// thread at a time.
class HeldDataUrl
{
public:
    HeldDataUrl() = default;

    // Holds this text as it is (any text: it is given back unchanged).
    HeldDataUrl (const juce::String& text);   // NOLINT: a data URL is a text to every user of the maps
    HeldDataUrl (const char* text);           // NOLINT

    // Holds "data:image/jpeg;base64," and the Base64 of these bytes, as the bytes.
    static HeldDataUrl ofJpegBytes (const juce::MemoryBlock& bytes);
    static HeldDataUrl ofJpegBytes (const void* data, std::size_t size);
    // Keeps these very bytes, without a copy.
    static HeldDataUrl ofJpegBytes (MappedBlock&& bytes);

    bool isEmpty() const noexcept;
    bool isHeldAsBytes() const noexcept { return bytes != nullptr; }

    // The bytes held; null for a data URL held as its text.
    const MappedBlock* getHeldBytes() const noexcept { return bytes.get(); }

    // The data URL's text: the one held, or written now from the bytes.
    juce::String toString() const;

    // The length of that text in bytes of UTF-8, and the text written into
    // `dest`, which holds that many bytes (no terminating 0).
    std::size_t getTextLength() const noexcept;
    void writeTextInto (char* dest) const;

    // The same storage: copies of one held text or of one held block of bytes.
    bool sharesStorageWith (const HeldDataUrl& other) const noexcept;

    // The same text, however it is held.
    bool operator== (const HeldDataUrl& other) const;
    bool operator!= (const HeldDataUrl& other) const { return ! operator== (other); }

private:
    juce::String text;
    std::shared_ptr<const MappedBlock> bytes;
};
