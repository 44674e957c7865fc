/*
 * A TCP client to the loopback address with deadlines. The constructor optionally binds a source
 * address and then connects. send writes until every byte is out. All reading goes through
 * readMore, which appends what a single recv returns to pending. receiveResponse and
 * receiveUntilClosed cut their result out of pending, so bytes past one response wait there for
 * the next call. Once recv reports an end or an error, peerClosed makes every later read return at
 * once.
 */
#include "RawHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

RawHttpClient::RawHttpClient (std::uint16_t port, const std::string& fromAddress)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program this process starts.
    socketFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socketFd < 0)
        throw std::runtime_error ("socket failed");

    // Binding before connect sets the source address; port 0 lets the system pick the port.
    if (! fromAddress.empty())
    {
        sockaddr_in source {};
        source.sin_family = AF_INET;

        // inet_pton returns 1 only for a dotted IPv4 address, so malformed text fails here the
        // same way as a failed bind.
        if (::inet_pton (AF_INET, fromAddress.c_str(), &source.sin_addr) != 1
            || ::bind (socketFd, reinterpret_cast<const sockaddr*> (&source), sizeof (source)) != 0)
        {
            ::close (socketFd);
            throw std::runtime_error ("cannot send from " + fromAddress);
        }
    }

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (socketFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        // errno is saved first, because close may overwrite it.
        const auto error = errno;
        ::close (socketFd);
        throw std::runtime_error ("connect to port " + std::to_string (port) + " failed: " + std::strerror (error));
    }
}

RawHttpClient::~RawHttpClient()
{
    if (socketFd >= 0)
        ::close (socketFd);
}

bool RawHttpClient::send (std::string_view bytes)
{
    while (! bytes.empty())
    {
        // With MSG_NOSIGNAL, a write to a connection the server has closed returns an error and
        // does not raise SIGPIPE, which would end the test process.
        const auto sent = ::send (socketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return false;

        // A partial send leaves the rest in bytes for the next pass.
        bytes.remove_prefix (static_cast<std::size_t> (sent));
    }

    return true;
}

bool RawHttpClient::hasSomethingToRead() const
{
    // Buffered bytes or an already seen close count without asking the socket. Poll with timeout 0
    // only looks, and it also reports a hang-up on the socket.
    if (! pending.empty() || peerClosed)
        return true;

    pollfd p { socketFd, POLLIN, 0 };
    return ::poll (&p, 1, 0) > 0;
}

// Closes only the sending half, so the server's answer can still be read.
void RawHttpClient::finishSending()
{
    ::shutdown (socketFd, SHUT_WR);
}

bool RawHttpClient::readMore (std::chrono::steady_clock::time_point deadline)
{
    if (peerClosed)
        return false;

    for (;;)
    {
        // The time left is recomputed on every pass, so a retry after EINTR never stretches the
        // deadline; under 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return false;

        pollfd p { socketFd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, static_cast<int> (left));

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            return false;

        char chunk[65536];
        const auto count = ::recv (socketFd, chunk, sizeof (chunk), 0);

        if (count < 0 && errno == EINTR)
            continue;

        // 0 is an orderly close and any other error is treated the same; both set peerClosed.
        if (count <= 0)
        {
            peerClosed = true;
            return false;
        }

        // One recv per call; callers loop until pending holds what they need.
        pending.append (chunk, static_cast<std::size_t> (count));
        return true;
    }
}

std::string RawHttpClient::receiveResponse (std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;

    while ((headEnd = pending.find ("\r\n\r\n")) == std::string::npos)
        if (! readMore (deadline))
            return {};

    // headEnd now points past the blank line, at the first body byte.
    headEnd += 4;

    // The header must match this exact line, and it must lie before headEnd so that body text
    // cannot count. The result is the head followed by the chunk data, without size lines.
    if (const auto coding = pending.find ("\r\nTransfer-Encoding: chunked\r\n"); coding != std::string::npos && coding < headEnd)
    {
        auto response = pending.substr (0, headEnd);
        auto at = headEnd;

        for (;;)
        {
            std::size_t lineEnd;

            while ((lineEnd = pending.find ("\r\n", at)) == std::string::npos)
                if (! readMore (deadline))
                    return {};

            // strtoull reads hex digits and stops at the first other character: "1a\r\n" gives 26.
            const auto size = std::strtoull (pending.c_str() + at, nullptr, 16);
            at = lineEnd + 2;

            // Each chunk ends with a line end; the last (empty) one too.
            while (pending.size() < at + size + 2)
                if (! readMore (deadline))
                    return {};

            // For "5\r\nhello\r\n0\r\n\r\n": the size 5 appends "hello" and moves at past its line
            // end, then size 0 waits for the final line end and ends the loop.
            response.append (pending, at, size);
            at += size + 2;

            if (size == 0)
                break;
        }

        pending.erase (0, at);
        return response;
    }

    // With no Content-Length the body is taken as empty, and the response is the head alone.
    std::size_t bodySize = 0;
    const auto field = pending.find ("\r\nContent-Length: ");

    if (field != std::string::npos && field < headEnd)
        bodySize = std::strtoull (pending.c_str() + field + 18, nullptr, 10);

    while (pending.size() < headEnd + bodySize)
        if (! readMore (deadline))
            return {};

    auto response = pending.substr (0, headEnd + bodySize);
    // Bytes past this response, such as a next pipelined answer, stay in pending.
    pending.erase (0, headEnd + bodySize);
    return response;
}

std::string RawHttpClient::receiveUntilClosed (std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (readMore (deadline))
    {
    }

    // Returns all buffered bytes, including any left by earlier calls, and leaves pending empty.
    return std::exchange (pending, {});
}
