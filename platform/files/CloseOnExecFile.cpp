#include "platform/files/CloseOnExecFile.h"

#include "platform/threading/ThreadLocalRandom.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrix
{
namespace
{
struct Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor() { if (fd >= 0) ::close (fd); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int fd;
};

FileIdentity identityOf (const struct stat& info)
{
    FileIdentity identity;
    identity.device = (std::uint64_t) info.st_dev;
    identity.inode = (std::uint64_t) info.st_ino;
    identity.size = (std::int64_t) info.st_size;
    identity.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
    identity.changedNs = (std::int64_t) info.st_ctim.tv_sec * 1000000000 + (std::int64_t) info.st_ctim.tv_nsec;
    return identity;
}
} // namespace

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes, std::size_t maxBytes)
{
    WholeFileRead how;
    how.maxBytes = maxBytes;
    return readWholeFile (file, bytes, how);
}

namespace
{
// The read itself; `makeRoom` gives room for the file's size and answers
// where to put the bytes (it may throw std::bad_alloc).
template <typename MakeRoom>
bool readWholeFileInto (const juce::File& file, const WholeFileRead& how, FileIdentity* readFrom, MakeRoom&& makeRoom)
{
    // Opened without waiting: opening a FIFO for reading would otherwise block
    // until a writer comes, which may be never. Only a regular file is read,
    // and what is checked is the open descriptor, so nothing put under the
    // name after the open is looked at.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (how.refuseSymbolicLink ? O_NOFOLLOW : 0);
    Descriptor d (::open (file.getFullPathName().toRawUTF8(), flags));
    if (d.fd < 0)
        return false;

    struct stat info {};
    if (::fstat (d.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0
        || (std::uint64_t) info.st_size > (std::uint64_t) how.maxBytes)
        return false;

    const auto identity = identityOf (info);
    if (how.expected.isValid() && identity != how.expected)
        return false;

    const auto size = (size_t) info.st_size;
    auto* const into = makeRoom (size);
    size_t done = 0;
    while (done < size)
    {
        const auto got = ::read (d.fd, into + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += (size_t) got;
    }

    if (readFrom != nullptr)
        *readFrom = identity;
    return true;
}
} // namespace

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes, const WholeFileRead& how, FileIdentity* readFrom)
{
    return readWholeFileInto (file, how, readFrom, [&bytes] (size_t size)
    {
        bytes.setSize (size, false);
        return static_cast<char*> (bytes.getData());
    });
}

bool readWholeFile (const juce::File& file, MappedBlock& bytes, const WholeFileRead& how, FileIdentity* readFrom)
{
    return readWholeFileInto (file, how, readFrom, [&bytes] (size_t size)
    {
        bytes = MappedBlock (size);
        return bytes.data();
    });
}

bool replaceFileWithData (const juce::File& file, const void* data, std::size_t size)
{
    // A short name of its own: the file's name may already be as long as a
    // name can be.
    const auto temporary = file.getSiblingFile (".partial-" + juce::String::toHexString (threadLocalRandom().nextInt64())
                                                + ".tmp");
    const auto temporaryPath = temporary.getFullPathName();
    bool written = false;
    {
        Descriptor d (::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (d.fd < 0)
            return false;

        size_t done = 0;
        written = true;
        while (done < size)
        {
            const auto put = ::write (d.fd, static_cast<const char*> (data) + done, size - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                written = false;
                break;
            }
            done += (size_t) put;
        }
    }

    if (written && ::rename (temporaryPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (temporaryPath.toRawUTF8());
    return false;
}
} // namespace veltrix
