/*
 * Watches folder trees through inotify, with one Watch thread for each root folder added. Each
 * Watch registers the root and every sub-folder it already has. It then polls the inotify
 * descriptor together with an eventfd that its destructor writes to, and turns each record it
 * reads into a file and one or more FileSystemEvent values. Those go to postEvent, which moves
 * them to the message thread through callAsync with a weak reference, so a report still queued
 * after the watcher is destroyed is dropped.
 */
#include "platform/files/FileSystemWatcher.h"

#include "platform/threading/ThreadBody.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <map>

namespace gin
{

class FileSystemWatcher::Watch final : public juce::Thread
{
public:
    Watch (FileSystemWatcher& ownerIn, const juce::File& rootIn)
        : juce::Thread ("FSWatcher"), root (rootIn), owner (ownerIn)
    {
        fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        // The thread starts only when both descriptors opened and the root itself could be
        // watched; otherwise isWatching() stays false and addFolder throws this Watch away.
        if (fd >= 0 && wakeFd >= 0 && addTree (root))
            startThread();
    }

    ~Watch() override
    {
        signalThreadShouldExit();
        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }
        // Woken, the thread ends at once: it is waited for, never stopped by force.
        waitForThreadToExit (-1);
        if (fd >= 0)
            ::close (fd);
        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    bool isWatching() const { return isThreadRunning(); }
    const juce::File root;

private:
    // IN_ONLYDIR makes inotify_add_watch fail for anything that is not a directory.
    static constexpr uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE
                                   | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

    bool addOne (const juce::File& folder)
    {
        const int wd = inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), mask);
        if (wd < 0)
            return false;
        // inotify_add_watch gives back the existing descriptor for a folder already watched, so
        // the entry is overwritten rather than duplicated.
        folders[wd] = folder;
        return true;
    }

    bool addTree (const juce::File& folder)
    {
        if (! folder.isDirectory() || ! addOne (folder))
            return false;

        // Each inotify watch covers one directory level, so every sub-folder gets a watch of its
        // own; one that fails is skipped without failing the tree.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
            addOne (entry.getFile());

        return true;
    }

    void run() override
    {
        alignas (inotify_event) char buffer[16384];

        while (! threadShouldExit())
        {
            pollfd p[2] { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            // A time-out or a wake through wakeFd only leads back to the threadShouldExit check;
            // only readable inotify data goes on to the read.
            if (::poll (p, 2, 1000) <= 0 || (p[0].revents & POLLIN) == 0)
                continue;

            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                continue;

            // Each record is an inotify_event header followed by e->len name bytes, so the offset
            // moves past both: with a 16-byte header and len 16, it moves 32.
            for (ssize_t offset = 0; offset + (ssize_t) sizeof (inotify_event) <= n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (buffer + offset);
                offset += (ssize_t) sizeof (inotify_event) + (ssize_t) e->len;
                // A report that fails (no memory for it) is lost; the watch goes on.
                runThreadBody ([this, e] { handle (*e); });
            }
        }
    }

    void handle (const inotify_event& e)
    {
        const auto it = folders.find (e.wd);
        if (it == folders.end())
            return;

        const auto folder = it->second;

        // The descriptor is forgotten once the kernel drops the watch, so if the same number is
        // handed out again it maps to the new folder.
        if ((e.mask & IN_IGNORED) != 0 || (e.mask & IN_DELETE_SELF) != 0)
        {
            folders.erase (it);
            return;
        }

        const auto file = e.len > 0 ? folder.getChildFile (juce::String::fromUTF8 (e.name))
                                    : folder;

        // A folder created or moved in is watched, with any sub-folders it already holds, before
        // its event is posted.
        if ((e.mask & IN_ISDIR) != 0 && (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
            addTree (file);

        // One record can carry several bits, and each matching bit posts its own event.
        if ((e.mask & IN_CREATE) != 0)          owner.postEvent (file, fileCreated);
        if ((e.mask & IN_DELETE) != 0)          owner.postEvent (file, fileDeleted);
        if ((e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) owner.postEvent (file, fileUpdated);
        if ((e.mask & IN_MOVED_FROM) != 0)      owner.postEvent (file, fileRenamedOldName);
        if ((e.mask & IN_MOVED_TO) != 0)        owner.postEvent (file, fileRenamedNewName);
    }

    FileSystemWatcher& owner;
    int fd = -1;
    int wakeFd = -1;   // written to by the destructor to end the poll at once
    std::map<int, juce::File> folders;   // touched on the watch thread only once it runs
};

FileSystemWatcher::FileSystemWatcher()
{
    // Created here, on the owner's thread, so the watch threads only ever copy it.
    selfReference = this;
}

FileSystemWatcher::~FileSystemWatcher()
{
    removeAllFolders();
    // removeAllFolders runs first, so every thread has ended before the weak references are
    // cleared and no post can come afterwards.
    masterReference.clear();
}

void FileSystemWatcher::addFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (watchLock);
    for (auto* w : watches)
        if (w->root == folder)
            return;

    // Roots are compared with File equality under the lock, so adding the same folder twice keeps
    // one Watch.
    auto watch = std::make_unique<Watch> (*this, folder);
    if (watch->isWatching())
        watches.add (watch.release());
}

void FileSystemWatcher::removeFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (watchLock);
    // Counting down keeps indexes valid while removing; OwnedArray deletes the Watch, whose
    // destructor waits for its thread.
    for (int i = watches.size(); --i >= 0;)
        if (watches[i]->root == folder)
            watches.remove (i);
}

void FileSystemWatcher::removeAllFolders()
{
    const juce::ScopedLock sl (watchLock);
    watches.clear();
}

juce::Array<juce::File> FileSystemWatcher::getWatchedFolders() const
{
    const juce::ScopedLock sl (watchLock);
    juce::Array<juce::File> result;
    for (auto* w : watches)
        result.add (w->root);
    return result;
}

void FileSystemWatcher::addListener (Listener* listener)    { listeners.add (listener); }
void FileSystemWatcher::removeListener (Listener* listener) { listeners.remove (listener); }

void FileSystemWatcher::postEvent (const juce::File& file, FileSystemEvent event)
{
    auto weak = selfReference;
    juce::MessageManager::callAsync ([weak, file, event]
    {
        if (auto* self = weak.get())
            self->deliver (file, event);
    });
}

void FileSystemWatcher::deliver (const juce::File& file, FileSystemEvent event)
{
    listeners.call ([&] (Listener& l) { l.fileChanged (file, event); });
    listeners.call ([&] (Listener& l) { l.folderChanged (file.getParentDirectory()); });
}

} // namespace gin
