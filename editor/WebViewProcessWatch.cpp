#include "editor/WebViewProcessWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
std::vector<int> numberedEntries (const std::string& folder)
{
    std::vector<int> numbers;

    if (auto* directory = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (directory))
        {
            const std::string name (entry->d_name);

            if (! name.empty() && name.find_first_not_of ("0123456789") == std::string::npos)
                numbers.push_back (std::atoi (name.c_str()));
        }

        closedir (directory);
    }

    return numbers;
}

std::set<int> threads()
{
    const auto numbers = numberedEntries ("/proc/self/task");
    return { numbers.begin(), numbers.end() };
}

std::string threadName (int id)
{
    std::string name;
    std::getline (std::ifstream ("/proc/self/task/" + std::to_string (id) + "/comm"), name);
    return name;
}

std::set<int> childProcesses()
{
    std::set<int> found;

    for (const auto id : numberedEntries ("/proc/self/task"))
    {
        std::ifstream children ("/proc/self/task/" + std::to_string (id) + "/children");
        int child = 0;

        while (children >> child)
            found.insert (child);
    }

    return found;
}

std::set<int> openDescriptors()
{
    const auto numbers = numberedEntries ("/proc/self/fd");
    return { numbers.begin(), numbers.end() };
}

// The pipe a descriptor belongs to, or 0 when it is not a pipe.
ino_t pipeOf (int descriptor)
{
    struct stat status {};

    if (fstat (descriptor, &status) != 0 || ! S_ISFIFO (status.st_mode))
        return 0;

    return status.st_ino;
}

template <typename Set>
Set added (const Set& before, const Set& after)
{
    Set result;

    for (const auto& item : after)
        if (before.count (item) == 0)
            result.insert (item);

    return result;
}
} // namespace

WebViewProcessWatch::WebViewProcessWatch()
    : childrenBefore (childProcesses()),
      threadsBefore (threads()),
      descriptorsBefore (openDescriptors())
{
}

void WebViewProcessWatch::browserBuilt()
{
    const auto newChildren = added (childrenBefore, childProcesses());
    // The relay thread may not have named itself yet; any other thread that
    // started meanwhile has a name of its own by now.
    auto newThreads = added (threadsBefore, threads());

    if (newThreads.size() > 1)
        for (auto it = newThreads.begin(); it != newThreads.end();)
            it = threadName (*it) == "Webview" ? std::next (it) : newThreads.erase (it);

    // The stop pipe is the one new pipe of which this process holds both ends;
    // of the pipes to the child it holds one end each.
    std::map<ino_t, std::vector<int>> newPipes;

    for (const auto descriptor : added (descriptorsBefore, openDescriptors()))
        if (const auto pipe = pipeOf (descriptor))
            newPipes[pipe].push_back (descriptor);

    std::vector<int> writeEnds;

    for (const auto& [pipe, ends] : newPipes)
        if (ends.size() == 2)
            for (const auto end : ends)
                if ((fcntl (end, F_GETFL) & O_ACCMODE) == O_WRONLY)
                    writeEnds.push_back (end);

    // Anything unclear (another thread started something at the same time)
    // leaves the watch empty rather than acting on the wrong process or pipe.
    if (newChildren.size() == 1 && newThreads.size() == 1 && writeEnds.size() == 1)
    {
        child = *newChildren.begin();
        relayThread = *newThreads.begin();
        stopPipe = writeEnds.front();
    }

    childrenBefore.clear();
    threadsBefore.clear();
    descriptorsBefore.clear();
}

bool WebViewProcessWatch::beginShutdown()
{
    if (child == 0 || relayThread == 0 || stopPipe < 0)
        return false;

    childStopped = kill (child, SIGSTOP) == 0;

    const char stop = 0;
    ssize_t written = -1;

    do
        written = write (stopPipe, &stop, 1);
    while (written < 0 && errno == EINTR);

    return true;
}

bool WebViewProcessWatch::relayThreadHasEnded() const
{
    if (relayThread == 0)
        return true;

    struct stat status {};
    return stat (("/proc/self/task/" + std::to_string (relayThread)).c_str(), &status) != 0;
}

void WebViewProcessWatch::resumeChild()
{
    if (childStopped)
        kill (child, SIGCONT);

    childStopped = false;
}
