#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace veltrix::test
{
// The process's resident memory and its peak since the last reset, in bytes,
// from /proc/self/status (VmRSS and VmHWM); 0 when it cannot be read.
inline std::uint64_t residentStatusBytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    const std::string prefix = std::string (field) + ":";
    for (std::string line; std::getline (status, line);)
        if (line.rfind (prefix, 0) == 0)
            return std::stoull (line.substr (prefix.size())) * 1024;
    return 0;
}

inline std::uint64_t residentBytesNow()  { return residentStatusBytes ("VmRSS"); }
inline std::uint64_t peakResidentBytes() { return residentStatusBytes ("VmHWM"); }

// Starts a fresh peak: the kernel sets VmHWM to the resident size of now.
// False when the kernel does not offer it.
inline bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return ! clear.fail();
}
} // namespace veltrix::test
