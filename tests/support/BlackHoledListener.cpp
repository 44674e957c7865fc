/*
 * Makes a loopback port that stops answering connection attempts. The constructor binds and
 * listens with backlog 0, then opens connections that are never accepted, keeping each one that
 * completes, until an attempt goes unanswered. dropsConnections probes with one more attempt; the
 * destructor closes the fillers and then the listener.
 */
#include "support/BlackHoledListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace veltrix::test
{
namespace
{
// Bounds the filler loop if the queue never fills.
constexpr int maxFillers = 16;

// Starts a connection to the port; the socket, or -1. `connected` says whether
// the handshake completed within the wait.
int connectTo (int port, int waitMs, bool& connected)
{
    connected = false;
    // Non-blocking, so connect returns at once and the wait is bounded by poll.
    const auto fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((std::uint16_t) port);

    if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
    {
        connected = true;
        return fd;
    }
    if (errno != EINPROGRESS)
    {
        close (fd);
        return -1;
    }

    pollfd writable { fd, POLLOUT, 0 };
    // On timeout poll returns 0 and connected stays false; the unfinished socket is still returned
    // for the caller to close.
    if (poll (&writable, 1, waitMs) > 0)
    {
        int error = 0;
        socklen_t length = sizeof (error);
        // Once writable, SO_ERROR holds the handshake result; a refused attempt also becomes
        // writable, with a nonzero error.
        getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length);
        connected = error == 0;
    }
    return fd;
}
} // namespace

BlackHoledListener::BlackHoledListener()
{
    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    // The port stays 0, so the kernel picks a free one, which getsockname reads back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // On any failure boundPort stays 0 and no fillers are made.
    if (listener < 0
        || bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || listen (listener, 0) != 0
        || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return;

    boundPort = ntohs (address.sin_port);

    // Connections are queued until one is no longer answered; that last attempt
    // is given up, the ones before it keep the queue full.
    for (int i = 0; i < maxFillers; ++i)
    {
        bool connected = false;
        const auto fd = connectTo (boundPort, 300, connected);
        if (fd < 0)
            break;
        // The first unanswered attempt means the queue is full; that socket is closed, not kept.
        if (! connected)
        {
            close (fd);
            break;
        }
        fillers.push_back (fd);
    }
}

BlackHoledListener::~BlackHoledListener()
{
    for (const auto fd : fillers)
        close (fd);
    if (listener >= 0)
        close (listener);
}

std::string BlackHoledListener::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

bool BlackHoledListener::dropsConnections (int waitMs) const
{
    bool connected = false;
    const auto fd = connectTo (boundPort, waitMs, connected);
    if (fd >= 0)
        close (fd);
    // A socket that cannot be created gives false rather than counting as dropped.
    return fd >= 0 && ! connected;
}
} // namespace veltrix::test
