#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A listening IPv4 socket on the wildcard address, holding a TCP port. A port
// of the LAN receiver's range (9000 to 9998) held here is taken from every
// program of the machine, a host with the plug-in among them: a test holds
// more than a few only in a network namespace of its own
// (support/OwnNetworkNamespace.h).
struct PortBlocker
{
    explicit PortBlocker (std::uint16_t portToHold) : port (portToHold)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));   // past TIME_WAIT of earlier tests
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (port);
        a.sin_addr.s_addr = htonl (INADDR_ANY);
        held = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (fd, 1) == 0;
    }

    ~PortBlocker() { ::close (fd); }

    PortBlocker (const PortBlocker&) = delete;
    PortBlocker& operator= (const PortBlocker&) = delete;

    std::uint16_t port = 0;
    int fd = -1;
    bool held = false;
};
