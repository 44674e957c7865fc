/*
 * Standard Base64 in both directions, driven by one lookup table built at compile time from the
 * 64-character alphabet. Decoding checks every group as it goes and builds into a separate block,
 * handing it over only when the whole input passed; encoding grows the string once and writes
 * straight into it.
 */
#include "core/Base64Codec.h"

#include <array>

namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value maps to 0xff except the 64 alphabet characters, which map to their index 0 to
// 63; an index never has bit 7 set, so one mask test on the OR of four lookups spots any bad
// character.
constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table {};
    for (auto& v : table)
        v = 0xff;
    for (uint8_t i = 0; i < 64; ++i)
        table[(uint8_t) alphabet[i]] = i;
    return table;
}

constexpr auto decodeTable = makeDecodeTable();
} // namespace

bool decodeBase64Strict (const char* text, std::size_t length, juce::MemoryBlock& out)
{
    // Emptied first, so every false return below leaves out empty; decoded bytes reach it only
    // through the final swap.
    out.reset();

    if (text == nullptr || length == 0 || length % 4 != 0)
        return false;

    std::size_t padding = 0;
    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;

    const auto* in = reinterpret_cast<const uint8_t*> (text);
    // The padded last group is decoded on its own. Example: 8 characters ending in "==" give one
    // full group and an output of 2*3-2 = 4 bytes.
    const std::size_t fullGroups = length / 4 - (padding > 0 ? 1 : 0);
    const std::size_t outSize = length / 4 * 3 - padding;

    juce::MemoryBlock result (outSize, false);
    auto* dest = static_cast<uint8_t*> (result.getData());

    for (std::size_t g = 0; g < fullGroups; ++g, in += 4, dest += 3)
    {
        const uint32_t a = decodeTable[in[0]], b = decodeTable[in[1]], c = decodeTable[in[2]], d = decodeTable[in[3]];
        if ((a | b | c | d) & 0x80)
            return false;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dest[0] = (uint8_t) (v >> 16);
        dest[1] = (uint8_t) (v >> 8);
        dest[2] = (uint8_t) v;
    }

    if (padding > 0)
    {
        const uint32_t a = decodeTable[in[0]], b = decodeTable[in[1]];
        const uint32_t c = padding == 1 ? decodeTable[in[2]] : 0;
        if ((a | b | c) & 0x80)
            return false;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6);
        dest[0] = (uint8_t) (v >> 16);
        if (padding == 1)
            dest[1] = (uint8_t) (v >> 8);
    }

    out.swapWith (result);
    return true;
}

void appendBase64 (std::string& out, const void* data, std::size_t size)
{
    const auto* in = static_cast<const uint8_t*> (data);
    const auto start = out.size();
    // Room for every output group at once: 5 bytes take (5+2)/3*4 = 8 characters, one full group
    // and one padded.
    out.resize (start + (size + 2) / 3 * 4);
    char* dest = out.data() + start;

    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, dest += 4)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | ((uint32_t) in[i + 1] << 8) | in[i + 2];
        dest[0] = alphabet[(v >> 18) & 63];
        dest[1] = alphabet[(v >> 12) & 63];
        dest[2] = alphabet[(v >> 6) & 63];
        dest[3] = alphabet[v & 63];
    }

    if (const auto rest = size - i; rest > 0)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | (rest == 2 ? ((uint32_t) in[i + 1] << 8) : 0u);
        dest[0] = alphabet[(v >> 18) & 63];
        dest[1] = alphabet[(v >> 12) & 63];
        dest[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        dest[3] = '=';
    }
}
