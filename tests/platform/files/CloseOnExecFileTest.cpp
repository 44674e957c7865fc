// Whole-file reads as the plug-in reads pictures' files: only a regular file,
// never more than the cap, never waiting for a writer, and, when asked, not
// through a symbolic link and only from the very file that was read before.

#include <gtest/gtest.h>

#include "platform/files/CloseOnExecFile.h"
#include "support/FileSwaps.h"

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using veltrix::test::keepingSizeAndTime;

namespace
{
// A uniquely named temporary folder, made on construction and deleted with everything in it on
// destruction, so each test works in its own tree.
struct Folder
{
    Folder() { root.createDirectory(); }
    ~Folder() { root.deleteRecursively(); }

    // Writes content as the whole file, replacing any earlier one, and returns that file.
    juce::File file (const char* name, const juce::String& content) const
    {
        const auto f = root.getChildFile (name);
        f.replaceWithText (content, false, false, "\n");
        return f;
    }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("veltrix-whole-file-" + juce::Uuid().toString());
};

// Converts read bytes to a String so EXPECT_EQ can compare them with literals.
juce::String text (const juce::MemoryBlock& bytes)
{
    return bytes.toString();
}
} // namespace

TEST (WholeFileRead, ReadsOnlyARegularFileWithinTheCap)
{
    const Folder folder;
    const auto tenBytes = folder.file ("ten", "0123456789");
    const auto fifo = folder.root.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sparse = folder.root.getChildFile ("sparse");
    ASSERT_TRUE (sparse.create().wasOk());
    // Makes a sparse file: (off_t) 2 << 30 is 2147483648 bytes, far over the 64u << 20 =
    // 67108864-byte cap used below, yet it takes almost no disk.
    ASSERT_EQ (::truncate (sparse.getFullPathName().toRawUTF8(), (off_t) 2 << 30), 0);

    // cap becomes WholeFileRead::maxBytes; read is both the expected return value and whether an
    // identity is filled in.
    struct Case { const char* name; juce::File file; std::size_t cap; bool read; };
    const Case cases[] = {
        { "at the cap", tenBytes, 10, true },
        { "one byte over the cap", tenBytes, 9, false },
        { "2 GiB, over the cap", sparse, 64u << 20, false },
        { "a FIFO without a writer", fifo, 64u << 20, false },   // refused at once, not waited for
        { "a folder", folder.root, 64u << 20, false },
        { "missing", folder.root.getChildFile ("missing"), 64u << 20, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes;
        veltrix::WholeFileRead how;
        how.maxBytes = c.cap;
        veltrix::FileIdentity readFrom;
        EXPECT_EQ (veltrix::readWholeFile (c.file, bytes, how, &readFrom), c.read);
        // In each case here, a FileIdentity is filled in exactly when the read succeeds.
        EXPECT_EQ (readFrom.isValid(), c.read);
        if (c.read)
            EXPECT_EQ (text (bytes), "0123456789");
        // This holds for refused reads too: a failed read never leaves more than the cap in the
        // block.
        EXPECT_LE (bytes.getSize(), c.cap);
    }
}

TEST (WholeFileRead, ASymbolicLinkIsFollowedOnlyWhenAllowed)
{
    const Folder folder;
    const auto target = folder.file ("target", "linked");
    const auto link = folder.root.getChildFile ("link");
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    for (const bool refuse : { false, true })
    {
        SCOPED_TRACE (refuse ? "refused" : "followed");
        veltrix::WholeFileRead how;
        how.refuseSymbolicLink = refuse;
        juce::MemoryBlock bytes;
        EXPECT_EQ (veltrix::readWholeFile (link, bytes, how), ! refuse);
        // A refused read leaves the block empty.
        EXPECT_EQ (text (bytes), refuse ? "" : "linked");

        // The file itself is read either way.
        EXPECT_TRUE (veltrix::readWholeFile (target, bytes, how));
    }
}

// The identity of a read tells the very file apart from anything put under
// its name since, even with the same size and time of change.
TEST (WholeFileRead, AnExpectedIdentityReadsOnlyThatFileUnchanged)
{
    const Folder folder;
    const auto file = folder.file ("picture", "first content");

    // change returns whether it managed to alter the file; read says whether the second read,
    // checked against the first identity, should succeed.
    struct Case { const char* name; std::function<bool()> change; bool read; };
    const Case cases[] = {
        { "unchanged", [] { return true; }, true },
        { "replaced by a file of its size and time", [&]
          {
              // "other content" has the same 13 characters as "first content", so once size and
              // time are restored only the file itself differs.
              return keepingSizeAndTime (file, [&] { return folder.file ("other", "other content").moveFileTo (file); });
          }, false },
        { "rewritten in place, its size and time put back", [&]
          {
              return keepingSizeAndTime (file, [&]
              {
                  const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
                  // "FIRST" overwrites the first five bytes with as many, so the length stays 13
                  // and only the contents change.
                  const bool written = fd >= 0 && ::pwrite (fd, "FIRST", 5, 0) == 5;
                  if (fd >= 0)
                      ::close (fd);
                  return written;
              });
          }, false },
        { "replaced by a link to itself elsewhere", [&]
          {
              const auto moved = folder.root.getChildFile ("moved");
              // The original moves away and a link to it takes its name, so the name still leads
              // to the very file read before, but through a symbolic link, and links are refused
              // here.
              return file.moveFileTo (moved) && moved.createSymbolicLink (file, true);
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Undoes the previous case by removing the moved copy and whatever now holds the name,
        // link or file; the original content is then written afresh.
        folder.root.getChildFile ("moved").deleteFile();
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithText ("first content", false, false, "\n"));

        veltrix::WholeFileRead how;
        how.refuseSymbolicLink = true;
        juce::MemoryBlock bytes;
        veltrix::FileIdentity identity;
        ASSERT_TRUE (veltrix::readWholeFile (file, bytes, how, &identity));

        ASSERT_TRUE (c.change());

        // The second read demands the identity from the first, and readFrom records what was
        // actually read.
        how.expected = identity;
        juce::MemoryBlock again;
        veltrix::FileIdentity readFrom;
        EXPECT_EQ (veltrix::readWholeFile (file, again, how, &readFrom), c.read);
        if (c.read)
        {
            // An unchanged file reads back with the same identity and the same content.
            EXPECT_EQ (readFrom, identity);
            EXPECT_EQ (text (again), "first content");
        }
    }
}
