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

juce::String makeJpegDataUrl (const void* bytes, std::size_t size)
{
    static constexpr char prefix[] = "data:image/jpeg;base64,";
    constexpr std::size_t prefixLength = sizeof (prefix) - 1;
    const auto length = prefixLength + base64Size (size);

    juce::String text;
    text.preallocateBytes (length + 1);
    auto* storage = const_cast<char*> (text.getCharPointer().getAddress());   // the only reference to this storage
    std::memcpy (storage, prefix, prefixLength);
    encodeBase64Into (storage + prefixLength, bytes, size);
    storage[length] = 0;
    return text;
}
