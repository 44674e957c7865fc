#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrix::test
{
struct ProcessEntry
{
    pid_t id = 0, parent = 0;
    std::string name;       // the kernel's short name (comm)
    bool zombie = false;
};

// Every process that descends from the given one, found in /proc.
std::vector<ProcessEntry> descendantsOf (pid_t ancestor);

// The living ones (zombies left out).
std::vector<ProcessEntry> livingDescendantsOf (pid_t ancestor);

// Reaps the zombies among this process's own children, except the given one.
void reapZombieChildren (pid_t except = 0);

// The processes that hold a descriptor on the socket with this inode.
std::vector<pid_t> holdersOfSocket (unsigned long inode);

// The inode of the TCP socket listening on the port (any address), or 0.
unsigned long listeningSocketInode (int port);

// The listening TCP ports in [first, last] whose socket the process holds.
std::vector<int> listeningPortsHeldBy (pid_t process, int first, int last);

// The names (comm) of the process's threads, sorted.
std::vector<std::string> threadNamesOf (pid_t process);

std::string describe (const std::vector<ProcessEntry>& processes);
} // namespace veltrix::test
