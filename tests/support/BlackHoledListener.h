#pragma once

#include <string>
#include <vector>

namespace veltrix::test
{
// An address on 127.0.0.1 whose connection attempts go unanswered: a listening
// socket with the shortest backlog whose queue of accepted-but-not-taken
// connections is filled first (and never emptied), so the kernel drops every
// further SYN and a client's connect waits as for a black-holed host.
class BlackHoledListener
{
public:
    BlackHoledListener();
    ~BlackHoledListener();

    BlackHoledListener (const BlackHoledListener&) = delete;
    BlackHoledListener& operator= (const BlackHoledListener&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const { return boundPort; }

    // Whether a further connection attempt went unanswered for this long (the queue is full).
    bool dropsConnections (int waitMs = 300) const;

private:
    int listener = -1;
    int boundPort = 0;
    std::vector<int> fillers;   // the connections that fill the queue
};
} // namespace veltrix::test
