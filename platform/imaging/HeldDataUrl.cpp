/*
 * Implements a data URL held either as text or as a shared, never-changed block of JPEG bytes;
 * every method checks for bytes first and otherwise uses the text. Text from bytes is rebuilt on
 * each call by the DataUrl helpers, so getTextLength and writeTextInto let a caller size a buffer
 * and fill it without building a juce::String.
 */
#include "platform/imaging/HeldDataUrl.h"

#include "platform/imaging/DataUrl.h"

#include <cstring>

HeldDataUrl::HeldDataUrl (const juce::String& t) : text (t) {}
HeldDataUrl::HeldDataUrl (const char* t) : text (t) {}

HeldDataUrl HeldDataUrl::ofJpegBytes (const juce::MemoryBlock& b)
{
    return ofJpegBytes (b.getData(), b.getSize());
}

HeldDataUrl HeldDataUrl::ofJpegBytes (const void* data, std::size_t size)
{
    HeldDataUrl held;
    // The bytes are copied into a new block, so later changes to the caller's memory never reach
    // this value.
    held.bytes = std::make_shared<const MappedBlock> (MappedBlock::copyOf (data, size));
    return held;
}

HeldDataUrl HeldDataUrl::ofJpegBytes (MappedBlock&& b)
{
    HeldDataUrl held;
    held.bytes = std::make_shared<const MappedBlock> (std::move (b));
    return held;
}

bool HeldDataUrl::isEmpty() const noexcept
{
    // A value holding bytes is never empty, even when the block has size 0.
    return bytes == nullptr && text.isEmpty();
}

std::size_t HeldDataUrl::getTextLength() const noexcept
{
    return bytes != nullptr ? jpegDataUrlLength (bytes->size()) : text.getNumBytesAsUTF8();
}

void HeldDataUrl::writeTextInto (char* dest) const
{
    if (bytes == nullptr)
    {
        std::memcpy (dest, text.toRawUTF8(), text.getNumBytesAsUTF8());
        return;
    }

    writeJpegDataUrl (dest, bytes->data(), bytes->size());
}

juce::String HeldDataUrl::toString() const
{
    return bytes == nullptr ? text : makeJpegDataUrl (bytes->data(), bytes->size());
}

bool HeldDataUrl::sharesStorageWith (const HeldDataUrl& other) const noexcept
{
    // When either side holds bytes, only the very same shared block counts; two values holding
    // texts compare the addresses of their characters.
    if (bytes != nullptr || other.bytes != nullptr)
        return bytes == other.bytes;
    return text.getCharPointer().getAddress() == other.text.getCharPointer().getAddress();
}

bool HeldDataUrl::operator== (const HeldDataUrl& other) const
{
    if (sharesStorageWith (other))
        return true;
    // Two byte blocks compare by content, without writing any Base64; a bytes-and-text pair
    // compares lengths first, so texts are only built when the lengths match.
    if (bytes != nullptr && other.bytes != nullptr)
        return *bytes == *other.bytes;
    return getTextLength() == other.getTextLength() && toString() == other.toString();
}
