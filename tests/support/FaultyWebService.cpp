/*
 * Implements a misbehaving HTTP service on raw POSIX sockets. The constructor binds a loopback
 * listener and starts an acceptor thread, which starts one serve thread per accepted connection.
 * serve reads the request head, records the path, wakes waitForRequests, and answers that path's
 * route in the manner of its fault or the default fault. Every blocking wait also polls stopEvent,
 * so the destructor's single write to it wakes every thread. The lock guards routes, faults,
 * recorded paths, counters and the thread list.
 */
#include "support/FaultyWebService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace veltrix::test
{
namespace
{
// Bounds how far readRequestHead reads while looking for the blank line that ends the head.
constexpr std::size_t maxRequestHeadBytes = 64 * 1024;
// In drip mode the body goes out in chunks of about this many milliseconds' worth of bytes.
constexpr int pacingStepMs = 100;

std::string reasonOf (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        // Statuses without a listed phrase get a generic one; the status line still carries the
        // numeric code.
        default:  return "Status";
    }
}

std::string headOf (int status, const std::string& contentType, std::size_t contentLength)
{
    // Content-Length and "Connection: close" tell the client where the body ends, and that each
    // connection carries one answer.
    return "HTTP/1.1 " + std::to_string (status) + " " + reasonOf (status) + "\r\n"
         + "Content-Type: " + contentType + "\r\n"
         + "Content-Length: " + std::to_string (contentLength) + "\r\n"
         + "Connection: close\r\n\r\n";
}

// "GET /api/v1/me?x=1 HTTP/1.1" -> "/api/v1/me"
std::string pathOf (const std::string& head)
{
    // For "GET /api/v1/me?x=1 HTTP/1.1" the first space is at 3 and the '?' at 14, so the result
    // is substr(4, 10), i.e. "/api/v1/me"; a head with no space gives "".
    const auto start = head.find (' ');
    if (start == std::string::npos)
        return {};
    const auto end = head.find_first_of (" ?\r\n", start + 1);
    return head.substr (start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}
} // namespace

FaultyWebService::FaultyWebService (ServiceFault everyAddress)
    : defaultFault (everyAddress)
{
    // The eventfd starts at zero and is never read, so once the destructor writes to it, it stays
    // readable for every later poll.
    stopEvent = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname reads the choice back, and boundPort stays 0 if
    // any step fails.
    address.sin_port = 0;
    socklen_t length = sizeof (address);

    if (listener >= 0
        && bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && listen (listener, 64) == 0
        && getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        boundPort = ntohs (address.sin_port);

    acceptor = std::thread ([this] { acceptConnections(); });
}

FaultyWebService::~FaultyWebService()
{
    const std::uint64_t one = 1;
    // One write wakes the acceptor and every connection thread, since each of them polls
    // stopEvent.
    [[maybe_unused]] const auto written = write (stopEvent, &one, sizeof (one));
    acceptor.join();

    // No new connection threads start once the acceptor has ended.
    for (auto& connection : connections)
        connection.join();

    // The listener and eventfd are closed only after all threads have been joined, so no thread
    // polls a closed descriptor.
    if (listener >= 0)
        close (listener);
    close (stopEvent);
}

std::string FaultyWebService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

void FaultyWebService::answer (const std::string& path, int status, std::string body, std::string contentType)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Routes are keyed by path without the query; a second answer for the same path replaces the
    // first.
    routes[path] = Route { status, std::move (body), std::move (contentType) };
}

void FaultyWebService::fault (const std::string& path, ServiceFault f)
{
    const std::lock_guard<std::mutex> guard (lock);
    faults[path] = f;
}

std::vector<std::string> FaultyWebService::receivedPaths() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return paths;
}

std::size_t FaultyWebService::requestsFor (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (std::size_t) std::count (paths.begin(), paths.end(), path);
}

bool FaultyWebService::waitForRequests (const std::string& path, std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // The predicate runs under the lock, and serve notifies after adding a path, so a count that
    // is already reached returns at once.
    return requestArrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
    {
        return (std::size_t) std::count (paths.begin(), paths.end(), path) >= count;
    });
}

std::size_t FaultyWebService::answersSentWhole (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = sentWhole.find (path);
    return found == sentWhole.end() ? 0 : found->second;
}

std::size_t FaultyWebService::answersCutShort (const std::string& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = cutShort.find (path);
    return found == cutShort.end() ? 0 : found->second;
}

bool FaultyWebService::waitUntilReadable (int fd, int ms)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { stopEvent, POLLIN, 0 } };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        // Negative ms waits without limit; otherwise the remaining time is recomputed after each
        // EINTR, so the total wait stays near ms.
        const auto n = poll (fds, 2, ms < 0 ? -1 : (int) std::max<long long> (0, left));
        if (n < 0 && errno == EINTR)
            continue;
        // Returns false on timeout (n is 0), on a failed poll, or when the service stops, even if
        // data is waiting too.
        if (n <= 0 || (fds[1].revents & POLLIN) != 0)
            return false;
        // A hang-up or error also counts as readable, so the caller's recv sees the end or the
        // error.
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

bool FaultyWebService::pause (int ms)
{
    pollfd stop { stopEvent, POLLIN, 0 };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        // For ms 300 interrupted after 120 ms, left is 180 and poll waits only for the rest;
        // reaching zero returns true.
        if (ms >= 0 && left <= 0)
            return true;
        const auto n = poll (&stop, 1, ms < 0 ? -1 : (int) left);
        // A readable stopEvent means the service is stopping, so the pause ends early with false.
        if (n > 0)
            return false;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

void FaultyWebService::acceptConnections()
{
    while (listener >= 0 && waitUntilReadable (listener, -1))
    {
        // Connections are non-blocking; every wait goes through poll together with stopEvent, so
        // recv and send never block.
        const auto connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);
        // Connection threads are added only here, which lets the destructor walk the list without
        // the lock after joining the acceptor.
        connections.emplace_back ([this, connection] { serve (connection); });
    }
}

bool FaultyWebService::readRequestHead (int connection, std::string& head)
{
    char buffer[4096];
    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        // The size is checked before each read, so a head may pass the limit by less than one
        // buffer before it is refused.
        if (head.size() > maxRequestHeadBytes || ! waitUntilReadable (connection, -1))
            return false;

        const auto n = recv (connection, buffer, sizeof (buffer), 0);
        // Readiness reported by poll can still give EAGAIN on a non-blocking socket; that case
        // simply waits again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the client closed before the head was complete.
        if (n <= 0)
            return false;
        head.append (buffer, (std::size_t) n);
    }
    return true;
}

bool FaultyWebService::sendAll (int connection, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();)
    {
        pollfd fds[2] = { { connection, POLLOUT, 0 }, { stopEvent, POLLIN, 0 } };
        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A stop, or a hang-up or error from the peer, ends the send with false, which drip counts
        // as cut short.
        if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
            return false;

        // MSG_NOSIGNAL turns writing to a vanished client into an error instead of a SIGPIPE.
        const auto n = send (connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += (std::size_t) n;
    }
    return true;
}

bool FaultyWebService::sendPaced (int connection, const std::string& bytes, int bytesPerSecond)
{
    // At 50 bytes/s the step is 5 bytes every 100 ms; at 5 bytes/s it is 1 byte every 200 ms; at 0
    // it is 1 byte every 1000 ms.
    const auto step = std::max<std::size_t> (1, (std::size_t) bytesPerSecond * pacingStepMs / 1000);
    const auto stepMs = (int) std::max<std::size_t> (1, step * 1000 / (std::size_t) std::max (1, bytesPerSecond));

    // There is a pause after every chunk, the last one included, so the whole send lasts at least
    // chunks times stepMs.
    for (std::size_t sent = 0; sent < bytes.size(); sent += step)
        if (! sendAll (connection, bytes.substr (sent, step)) || ! pause (stepMs))
            return false;
    return true;
}

void FaultyWebService::serve (int connection)
{
    std::string head;
    if (! readRequestHead (connection, head))
    {
        close (connection);
        return;
    }

    // Only the head is read; any request body stays unread in the socket.
    const auto path = pathOf (head);
    Route route;
    // Unrouted paths answer with Route's defaults, 404 and "{}"; a per-path fault overrides the
    // service-wide one.
    auto f = defaultFault;
    {
        const std::lock_guard<std::mutex> guard (lock);
        paths.push_back (path);
        if (const auto found = routes.find (path); found != routes.end())
            route = found->second;
        if (const auto found = faults.find (path); found != faults.end())
            f = found->second;
    }
    // Notified after the lock is released, so woken waiters find the path already recorded.
    requestArrived.notify_all();

    auto body = route.body;
    // Padding only lengthens the body; a bodyBytes smaller than the body leaves it as it is.
    if (f.bodyBytes > body.size())
        body.append (f.bodyBytes - body.size(), ' ');   // trailing white space keeps JSON well formed

    switch (f.kind)
    {
        case ServiceFault::Kind::hang:
            // Holds the connection open without answering until the service stops.
            pause (-1);
            break;

        case ServiceFault::Kind::late:
            // If the service stops during the delay, nothing is sent.
            if (pause (f.delayMs))
                sendAll (connection, headOf (route.status, route.contentType, body.size()) + body);
            break;

        case ServiceFault::Kind::drip:
        {
            const bool whole = sendAll (connection, headOf (route.status, route.contentType, body.size()))
                            && sendPaced (connection, body, f.bytesPerSecond);
            const std::lock_guard<std::mutex> guard (lock);
            // An answer counts as whole only if both the head and the paced body went out
            // completely.
            ++(whole ? sentWhole : cutShort)[path];
            break;
        }

        case ServiceFault::Kind::resetMidBody:
            // The half is on its way before the reset, so the client reads it first.
            if (sendAll (connection, headOf (route.status, route.contentType, body.size()) + body.substr (0, body.size() / 2))
                && pause (300))
            {
                const linger abortive { 1, 0 };
                // Turning linger on with a zero timeout makes the close below send a reset instead
                // of an orderly end.
                setsockopt (connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
            }
            break;

        case ServiceFault::Kind::none:
            if (sendAll (connection, headOf (route.status, route.contentType, body.size()) + body))
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    ++sentWhole[path];
                }
                // Closing with unread bytes would reset the connection: wait for the client's end.
                shutdown (connection, SHUT_WR);
                char rest[4096];
                while (waitUntilReadable (connection, 2000) && recv (connection, rest, sizeof (rest), 0) > 0) {}
            }
            break;
    }

    close (connection);
}
} // namespace veltrix::test
