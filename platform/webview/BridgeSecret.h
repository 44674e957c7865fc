#pragma once

#include <cstddef>
#include <string>

// A fresh random token for a page bridge's root path: the given number of
// bytes from the system's cryptographic random source (getrandom, or
// /dev/urandom where that call is missing), as lower-case hexadecimal. Throws
// std::runtime_error when no such source answers; never falls back to a
// weaker generator.
std::string makeBridgeSecret (std::size_t byteCount = 32);
