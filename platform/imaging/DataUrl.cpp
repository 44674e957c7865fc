/*
 * Builds JPEG data URLs by copying a fixed prefix and Base64-encoding the bytes right after it.
 * The length is computed up front, so a juce::String can be filled in place. stripDataUrlHeader
 * does the reverse cut, keeping what follows the first comma.
 */
#include "platform/imaging/DataUrl.h"

std::string stripDataUrlHeader (const std::string& dataUrl)
{
    const auto comma = dataUrl.find (',');

    if (comma == std::string::npos)
        return {};

    return dataUrl.substr (comma + 1);
}

#include "platform/imaging/Base64Codec.h"

#include <cstring>

namespace
{
constexpr char jpegPrefix[] = "data:image/jpeg;base64,";
// The terminator is excluded, which gives 23 characters.
constexpr std::size_t jpegPrefixLength = sizeof (jpegPrefix) - 1;
} // namespace

std::size_t jpegDataUrlLength (std::size_t size)
{
    // Example: 5 bytes give 23 + 8 = 31 characters.
    return jpegPrefixLength + base64Size (size);
}

void writeJpegDataUrl (char* dest, const void* bytes, std::size_t size)
{
    std::memcpy (dest, jpegPrefix, jpegPrefixLength);
    encodeBase64Into (dest + jpegPrefixLength, bytes, size);
}

juce::String makeJpegDataUrl (const void* bytes, std::size_t size)
{
    const auto length = jpegDataUrlLength (size);

    juce::String text;
    // One more byte is reserved for the terminating 0 written after the text.
    text.preallocateBytes (length + 1);
    auto* storage = const_cast<char*> (text.getCharPointer().getAddress());   // the only reference to this storage
    writeJpegDataUrl (storage, bytes, size);
    storage[length] = 0;
    return text;
}
