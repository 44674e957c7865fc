#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace gin
{

// Watches folders (recursively, new sub-folders included) through inotify on a
// thread named "FSWatcher" and reports every creation, write, deletion and
// rename to its listeners on the message thread. Reads cause no report.
class FileSystemWatcher
{
public:
    enum FileSystemEvent
    {
        fileCreated,
        fileDeleted,
        fileUpdated,
        fileRenamedOldName,
        fileRenamedNewName
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged (const juce::File&) {}
        virtual void fileChanged (const juce::File&, FileSystemEvent) {}
    };

    FileSystemWatcher();
    ~FileSystemWatcher();

    // Starts watching a folder and everything below it. A folder that cannot be
    // watched leaves this watcher without a thread for it; nothing is reported.
    void addFolder (const juce::File& folder);
    void removeFolder (const juce::File& folder);
    void removeAllFolders();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // Folders currently watched (the roots passed to addFolder).
    juce::Array<juce::File> getWatchedFolders() const;

private:
    class Watch;
    struct Event;

    void postEvent (const juce::File& file, FileSystemEvent event);
    void deliver (const juce::File& file, FileSystemEvent event);

    juce::OwnedArray<Watch> watches;
    juce::ListenerList<Listener> listeners;
    mutable juce::CriticalSection watchLock;
    juce::WeakReference<FileSystemWatcher> selfReference;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileSystemWatcher)
    JUCE_DECLARE_NON_COPYABLE (FileSystemWatcher)
};

} // namespace gin
