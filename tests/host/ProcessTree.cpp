/*
 * Reads /proc to answer questions about processes and sockets: the tree below a process, found
 * through parent ids, which of it are zombies, which TCP ports listen, and which processes hold a
 * socket. Each call lists the process ids afresh, so a process can end between listing and
 * reading; such entries are skipped. Socket questions join the listening sockets' inodes from
 * /proc/net/tcp and tcp6 with the socket links in each process's fd folder.
 */
#include "host/ProcessTree.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace veltrix::test
{
namespace
{
std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> ids;

    if (auto* folder = opendir ("/proc"))
    {
        while (const auto* entry = readdir (folder))
        {
            const std::string name (entry->d_name);
            // Only all-digit entries are processes; others such as "self" are skipped.
            if (! name.empty() && name.find_first_not_of ("0123456789") == std::string::npos)
                ids.push_back ((pid_t) std::atol (name.c_str()));
        }

        closedir (folder);
    }

    return ids;
}

bool readEntry (pid_t id, ProcessEntry& entry)
{
    std::ifstream file ("/proc/" + std::to_string (id) + "/stat");
    std::string line;
    // A process that ended since the listing has no stat file to read, so it is skipped.
    if (! std::getline (file, line))
        return false;

    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find ('('), close = line.rfind (')');
    // The last ')' is used because the name itself may hold one: "42 (a) b) S 7" gives the name
    // "a) b". close + 4 is the room needed for the space, the state and the space before the
    // parent id.
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
        return false;

    entry.id = id;
    entry.name = line.substr (open + 1, close - open - 1);
    std::istringstream rest (line.substr (close + 2));
    char state = 0;
    rest >> state >> entry.parent;
    // 'X' (dead) is counted with zombies, so neither is reported as living.
    entry.zombie = state == 'Z' || state == 'X';
    return true;
}

std::vector<unsigned long> socketInodesOf (pid_t process)
{
    std::vector<unsigned long> inodes;
    const auto folder = "/proc/" + std::to_string (process) + "/fd";

    if (auto* descriptors = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (descriptors))
        {
            char target[256] = {};
            // readlink writes no terminator and gives -1 for "." and "..", which then yield an
            // empty link.
            const auto length = readlink ((folder + "/" + entry->d_name).c_str(), target, sizeof (target) - 1);
            const std::string link (target, length > 0 ? (size_t) length : 0);

            if (link.rfind ("socket:[", 0) == 0)
                inodes.push_back (std::strtoul (link.c_str() + 8, nullptr, 10));
        }

        closedir (descriptors);
    }

    return inodes;
}

// Listening TCP sockets (IPv4 and IPv6): port -> inode.
std::multimap<int, unsigned long> listeningSockets()
{
    std::multimap<int, unsigned long> found;

    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream file (table);
        std::string line;
        std::getline (file, line);   // header

        while (std::getline (file, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            // Columns in the kernel's order; the inode is the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;

            // "0A" is the listening state. The port is the hex after the local address's last
            // colon: "0100007F:2328" gives 9000.
            if (state == "0A" && local.find (':') != std::string::npos)
                found.emplace ((int) std::strtol (local.substr (local.rfind (':') + 1).c_str(), nullptr, 16), inode);
        }
    }

    return found;
}
} // namespace

std::vector<ProcessEntry> descendantsOf (pid_t ancestor)
{
    std::map<pid_t, ProcessEntry> entries;
    for (const auto id : allProcesses())
    {
        ProcessEntry entry;
        if (readEntry (id, entry))
            entries[id] = entry;
    }

    std::vector<ProcessEntry> result;
    std::set<pid_t> family { ancestor };
    // Passes repeat until one adds nobody, because the map runs in id order. With a child 300 of
    // parent 500, the first pass adds 500 and the second adds 300.
    bool grew = true;

    while (grew)
    {
        grew = false;
        for (const auto& [id, entry] : entries)
            if (family.count (entry.parent) != 0 && family.insert (id).second)
            {
                // Zombies are included; the ancestor itself is not.
                result.push_back (entry);
                grew = true;
            }
    }

    return result;
}

std::vector<ProcessEntry> livingDescendantsOf (pid_t ancestor)
{
    std::vector<ProcessEntry> living;
    for (const auto& entry : descendantsOf (ancestor))
        if (! entry.zombie)
            living.push_back (entry);
    return living;
}

void reapZombieChildren (pid_t except)
{
    // Only this process's own children can be waited on; WNOHANG keeps each wait from blocking,
    // and the id in except stays unreaped.
    for (const auto& entry : descendantsOf (getpid()))
        if (entry.zombie && entry.parent == getpid() && entry.id != except)
            waitpid (entry.id, nullptr, WNOHANG);
}

std::vector<pid_t> holdersOfSocket (unsigned long inode)
{
    std::vector<pid_t> holders;

    for (const auto id : allProcesses())
        for (const auto held : socketInodesOf (id))
            if (held == inode)
            {
                holders.push_back (id);
                // A process holding the socket on several descriptors is listed once.
                break;
            }

    return holders;
}

unsigned long listeningSocketInode (int port)
{
    const auto sockets = listeningSockets();
    const auto found = sockets.find (port);
    // A port listening on both tables gives the first of its inodes; 0 when nothing listens there.
    return found != sockets.end() ? found->second : 0;
}

std::vector<int> listeningPortsHeldBy (pid_t process, int first, int last)
{
    const auto held = socketInodesOf (process);
    std::vector<int> ports;

    // The range includes both ends.
    for (const auto& [port, inode] : listeningSockets())
        if (port >= first && port <= last)
            for (const auto h : held)
                if (h == inode)
                    ports.push_back (port);

    return ports;
}

std::vector<std::string> threadNamesOf (pid_t process)
{
    std::vector<std::string> names;
    const auto folder = "/proc/" + std::to_string (process) + "/task";

    if (auto* tasks = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (folder + "/" + entry->d_name + "/comm");
            std::string name;
            if (std::getline (comm, name))
                names.push_back (name);
        }
        closedir (tasks);
    }

    // Sorted so results compare regardless of /proc's order.
    std::sort (names.begin(), names.end());
    return names;
}

std::string describe (const std::vector<ProcessEntry>& processes)
{
    std::string text;
    for (const auto& p : processes)
        text += (text.empty() ? "" : ", ") + p.name + " (" + std::to_string (p.id) + (p.zombie ? ", zombie" : "") + ")";
    return text.empty() ? "none" : text;
}
} // namespace veltrix::test
