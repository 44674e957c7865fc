#include "core/PictureId.h"

#include <cstdint>

juce::String toBase36Id (const juce::Uuid& uuid)
{
    // The last 16 of the 32 hexadecimal digits, read as one number: bytes 8 to
    // 15 of the UUID, big-endian, unsigned.
    const auto* bytes = uuid.getRawData();
    std::uint64_t value = 0;

    for (int i = 8; i < 16; ++i)
        value = (value << 8) | (std::uint64_t) bytes[i];

    if (value == 0)
        return "0";

    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char text[16]; // 2^64 - 1 has 13 base-36 digits
    int start = (int) sizeof (text);

    while (value != 0)
    {
        text[--start] = digits[value % 36];
        value /= 36;
    }

    return juce::String (text + start, (size_t) ((int) sizeof (text) - start));
}
