/*
 * Fills the requested bytes from getrandom, retrying on interrupted calls and short reads, and
 * spells them as lower-case hexadecimal, two characters per byte.
 */
#include "platform/webview/BridgeSecret.h"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace
{
bool fillFromGetrandom (unsigned char* data, std::size_t size)
{
    std::size_t done = 0;

    while (done < size)
    {
        // getrandom may return fewer bytes than asked for, so the loop resumes at the offset
        // already reached.
        const auto got = ::getrandom (data + done, size - done, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        done += static_cast<std::size_t> (got);
    }

    return true;
}
} // namespace

std::string makeBridgeSecret (std::size_t byteCount)
{
    std::vector<unsigned char> bytes (byteCount);

    if (! fillFromGetrandom (bytes.data(), bytes.size()))
        throw std::runtime_error ("no cryptographic random source available");

    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve (byteCount * 2);

    for (const auto b : bytes)
    {
        // The high nibble comes first, so the byte 0x3c becomes "3c".
        token += hex[b >> 4];
        token += hex[b & 0xf];
    }

    return token;
}
