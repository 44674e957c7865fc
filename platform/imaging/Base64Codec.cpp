/*
 * Encodes and strictly decodes standard Base64 through the 64-character alphabet and a 256-entry
 * reverse table built at compile time. The decoders first size the output from the length and the
 * trailing '=' characters. They then decode full groups of four into three bytes each and handle a
 * padded last group on its own. decodeBase64Strict allocates that size and uses
 * decodeBase64StrictInto. The encoder writes base64Size(size) characters with '=' padding.
 */
#include "platform/imaging/Base64Codec.h"

#include <array>

namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table {};
    // 0xff marks every byte outside the alphabet, '=' and white space included. The terminating 0
    // of alphabet stays 0xff as well, since only 64 entries are set.
    for (auto& v : table)
        v = 0xff;
    for (uint8_t i = 0; i < 64; ++i)
        table[(uint8_t) alphabet[i]] = i;
    return table;
}

constexpr auto decodeTable = makeDecodeTable();
} // namespace

std::size_t decodedBase64Size (const char* text, std::size_t length)
{
    // Example: length 8 ending in "==" gives 6 - 2 = 4. Only the length and the last characters
    // are looked at here, and the characters are checked while decoding.
    if (text == nullptr || length == 0 || length % 4 != 0)
        return 0;
    std::size_t padding = 0;
    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;
    return length / 4 * 3 - padding;
}

bool decodeBase64StrictInto (const char* text, std::size_t length, void* destination, std::size_t destSize)
{
    if (text == nullptr || length == 0 || length % 4 != 0 || decodedBase64Size (text, length) != destSize)
        return false;

    std::size_t padding = 0;
    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;

    const auto* in = reinterpret_cast<const uint8_t*> (text);
    // The padded last group is left out of the loop and handled below.
    const std::size_t fullGroups = length / 4 - (padding > 0 ? 1 : 0);
    auto* dest = static_cast<uint8_t*> (destination);

    for (std::size_t g = 0; g < fullGroups; ++g, in += 4, dest += 3)
    {
        const uint32_t a = decodeTable[in[0]], b = decodeTable[in[1]], c = decodeTable[in[2]], d = decodeTable[in[3]];
        // Valid values are 0 to 63, so a set bit 7 can only come from a 0xff entry.
        if ((a | b | c | d) & 0x80)
            return false;
        // Four 6-bit values make 24 bits, which are split into three bytes, high byte first.
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dest[0] = (uint8_t) (v >> 16);
        dest[1] = (uint8_t) (v >> 8);
        dest[2] = (uint8_t) v;
    }

    if (padding > 0)
    {
        const uint32_t a = decodeTable[in[0]], b = decodeTable[in[1]];
        // With two '=' the third character is padding and counts as 0. Only the first byte is
        // kept, so those bits never reach the output.
        const uint32_t c = padding == 1 ? decodeTable[in[2]] : 0;
        if ((a | b | c) & 0x80)
            return false;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6);
        dest[0] = (uint8_t) (v >> 16);
        if (padding == 1)
            dest[1] = (uint8_t) (v >> 8);
    }

    return true;
}

bool decodeBase64Strict (const char* text, std::size_t length, juce::MemoryBlock& out)
{
    // out is emptied first, so every failure leaves it empty.
    out.reset();
    const auto size = decodedBase64Size (text, length);
    // Rejects empty input and lengths that are not a multiple of 4.
    if (size == 0)
        return false;

    juce::MemoryBlock result (size, false);
    if (! decodeBase64StrictInto (text, length, result.getData(), size))
        return false;

    // out receives the bytes only after the whole decode succeeded.
    out.swapWith (result);
    return true;
}

std::size_t base64Size (std::size_t size)
{
    // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters, and 0 bytes give 0.
    return (size + 2) / 3 * 4;
}

void encodeBase64Into (char* dest, const void* data, std::size_t size)
{
    const auto* in = static_cast<const uint8_t*> (data);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, dest += 4)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | ((uint32_t) in[i + 1] << 8) | in[i + 2];
        dest[0] = alphabet[(v >> 18) & 63];
        dest[1] = alphabet[(v >> 12) & 63];
        dest[2] = alphabet[(v >> 6) & 63];
        dest[3] = alphabet[v & 63];
    }

    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=".
    if (const auto rest = size - i; rest > 0)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | (rest == 2 ? ((uint32_t) in[i + 1] << 8) : 0u);
        dest[0] = alphabet[(v >> 18) & 63];
        dest[1] = alphabet[(v >> 12) & 63];
        dest[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        dest[3] = '=';
    }
}
