#include "platform/imaging/HeldDataUrl.h"

#include "platform/imaging/Base64Codec.h"

#include <cstring>

namespace
{
constexpr char jpegPrefix[] = "data:image/jpeg;base64,";
constexpr std::size_t jpegPrefixLength = sizeof (jpegPrefix) - 1;
} // namespace

HeldDataUrl::HeldDataUrl (const juce::String& t) : text (t) {}
HeldDataUrl::HeldDataUrl (const char* t) : text (t) {}

HeldDataUrl HeldDataUrl::ofJpegBytes (const juce::MemoryBlock& b)
{
    return ofJpegBytes (b.getData(), b.getSize());
}

HeldDataUrl HeldDataUrl::ofJpegBytes (const void* data, std::size_t size)
{
    const auto* first = static_cast<const char*> (data);
    HeldDataUrl held;
    held.bytes = std::make_shared<const std::vector<char>> (first, first + (first != nullptr ? size : 0));
    return held;
}

bool HeldDataUrl::isEmpty() const noexcept
{
    return bytes == nullptr && text.isEmpty();
}

std::size_t HeldDataUrl::getTextLength() const noexcept
{
    return bytes != nullptr ? jpegPrefixLength + base64Size (bytes->size()) : text.getNumBytesAsUTF8();
}

void HeldDataUrl::writeTextInto (char* dest) const
{
    if (bytes == nullptr)
    {
        std::memcpy (dest, text.toRawUTF8(), text.getNumBytesAsUTF8());
        return;
    }

    std::memcpy (dest, jpegPrefix, jpegPrefixLength);
    encodeBase64Into (dest + jpegPrefixLength, bytes->data(), bytes->size());
}

juce::String HeldDataUrl::toString() const
{
    if (bytes == nullptr)
        return text;

    const auto length = getTextLength();
    juce::String written;
    written.preallocateBytes (length + 1);
    auto* storage = const_cast<char*> (written.getCharPointer().getAddress());   // the only reference to this storage
    writeTextInto (storage);
    storage[length] = 0;
    return written;
}

bool HeldDataUrl::sharesStorageWith (const HeldDataUrl& other) const noexcept
{
    if (bytes != nullptr || other.bytes != nullptr)
        return bytes == other.bytes;
    return text.getCharPointer().getAddress() == other.text.getCharPointer().getAddress();
}

bool HeldDataUrl::operator== (const HeldDataUrl& other) const
{
    if (sharesStorageWith (other))
        return true;
    if (bytes != nullptr && other.bytes != nullptr)
        return *bytes == *other.bytes;
    return getTextLength() == other.getTextLength() && toString() == other.toString();
}
