#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace veltrix::test
{
// Gives `to` the time of the last change of `from`'s data (and its last access).
inline bool copyTimeOfChange (const juce::File& from, const juce::File& to)
{
    struct stat info {};
    if (::stat (from.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    const timespec times[] = { info.st_atim, info.st_mtim };
    return ::utimensat (AT_FDCWD, to.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Runs the change, which puts another content under the file's name, then puts
// back the time of the last change of the data. True when the name then leads
// to a file of the size and that time the file had, and the system's own time
// of the last change (data or attributes) has moved on: a change within one
// tick of the system's clock would keep it, so the time is put back again
// until the clock has moved.
inline bool keepingSizeAndTime (const juce::File& file, const std::function<bool()>& change)
{
    struct stat before {}, after {};
    if (::stat (file.getFullPathName().toRawUTF8(), &before) != 0 || ! change())
        return false;

    const timespec times[] = { before.st_atim, before.st_mtim };
    for (int tries = 0; tries < 1000; ++tries)
    {
        if (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) != 0
            || ::stat (file.getFullPathName().toRawUTF8(), &after) != 0)
            return false;
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
        juce::Thread::sleep (1);
    }

    return after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
        && (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
}
} // namespace veltrix::test
