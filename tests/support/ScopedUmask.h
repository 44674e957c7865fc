#pragma once

#include <sys/stat.h>

namespace veltrix::test
{
// Sets the process's file-mode creation mask while it lives, then puts the
// earlier one back. A test of the modes the code gives its files and folders
// runs under the widest mask (0): under a narrow one, such as 077, every new
// file would be its owner's only whether or not the code set a mode.
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask = 0) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }

    ScopedUmask (const ScopedUmask&) = delete;
    ScopedUmask& operator= (const ScopedUmask&) = delete;

private:
    mode_t previous;
};
} // namespace veltrix::test
