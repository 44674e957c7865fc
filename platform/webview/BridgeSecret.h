#pragma once

#include <cstddef>
#include <string>

// A fresh random token for a page bridge's root path: the given number of
// bytes from the kernel's cryptographic random source (getrandom), as
// lower-case hexadecimal. Throws std::runtime_error when it does not answer;
// never falls back to a weaker generator.
std::string makeBridgeSecret (std::size_t byteCount = 32);
