/*
 * Steps through the bytes one sequence at a time. A byte below 0x80 is a single character. A lead
 * byte fixes the sequence length and the smallest code point that length may encode. Each
 * continuation byte is checked and its six bits folded into the value before the range checks.
 */
#include "platform/imaging/Utf8Validation.h"

#include <cstdint>

bool isValidUtf8 (const char* text, std::size_t size) noexcept
{
    const auto* s = reinterpret_cast<const std::uint8_t*> (text);
    std::size_t i = 0;

    while (i < size)
    {
        const auto c = s[i];
        if (c < 0x80) { ++i; continue; }

        std::size_t length = 0;
        std::uint32_t minimum = 0, value = 0;
        // A stray continuation byte (10xxxxxx) or a lead byte of F8 or above matches none of these
        // and fails.
        if ((c & 0xe0) == 0xc0)      { length = 2; minimum = 0x80;    value = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { length = 3; minimum = 0x800;   value = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { length = 4; minimum = 0x10000; value = c & 0x07; }
        else return false;

        // i < size here, so this cannot underflow; E2 with only one byte after it fails.
        if (size - i < length)
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }

        // C0 80 decodes to 0, which is below the 0x80 minimum for two bytes, so the overlong form
        // is refused.
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}
