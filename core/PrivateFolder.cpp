#include "core/PrivateFolder.h"

#include <cerrno>

#include <sys/stat.h>

namespace veltrix
{
bool makePrivateFolder (const juce::File& folder)
{
    juce::Array<juce::File> missing;

    for (auto f = folder; ! f.isDirectory() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.insert (0, f);

    // mkdir itself, not JUCE's createDirectory: the rights are set as the
    // folder is made, and a folder another thread made first is no failure.
    for (const auto& f : missing)
        if (::mkdir (f.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;

    struct stat info {};
    const auto path = folder.getFullPathName().toRawUTF8();

    if (::stat (path, &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    if ((info.st_mode & 0777) != 0700)
        ::chmod (path, 0700);

    return true;
}
} // namespace veltrix
