/*
 * Runs a loopback HTTP server on its own thread that records each request's method, target and raw
 * header lines, and replies from a table of canned answers. serve accepts one connection at a time
 * and hands it to handle, which parses the head, records the request and sends one reply. Both
 * tables are shared with the test thread under lock.
 */
#include "support/HeaderLineService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace veltrix::test
{
std::string HeaderLineService::Request::header (const std::string& name) const
{
    for (const auto& line : headerLines)
    {
        const auto colon = line.find (':');
        // A line matches only when its colon sits right after a name of equal length: "Host:"
        // matches "host", but "Hostname:" does not.
        if (colon == std::string::npos || colon != name.size())
            continue;
        if (! std::equal (name.begin(), name.end(), line.begin(), [] (char a, char b) { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); }))
            continue;
        auto start = colon + 1;
        // Only spaces are skipped, so "X-Tag:" gives an empty string, unlike "<absent>".
        while (start < line.size() && line[start] == ' ')
            ++start;
        return line.substr (start);
    }
    return "<absent>";
}

HeaderLineService::HeaderLineService()
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port zero lets the kernel choose a free port, which getsockname reads back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 64) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("cannot listen on loopback");
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

HeaderLineService::~HeaderLineService()
{
    ::shutdown (listener, SHUT_RDWR);
    // The shutdown makes the blocked accept4 fail, so serve returns and this join can finish.
    thread.join();
    ::close (listener);
}

std::string HeaderLineService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (port);
}

void HeaderLineService::answer (const std::string& method, const std::string& target, int status, const std::string& body)
{
    const std::lock_guard<std::mutex> guard (lock);
    answers[method + " " + target] = { status, body };
}

std::vector<HeaderLineService::Request> HeaderLineService::received() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests;
}

void HeaderLineService::serve()
{
    for (;;)
    {
        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        handle (connection);
        ::close (connection);
    }
}

void HeaderLineService::handle (int connection)
{
    std::string data;
    char buffer[4096];
    // Reading stops at the blank line or at 64 KiB; any body bytes are never parsed.
    while (data.find ("\r\n\r\n") == std::string::npos && data.size() < 65536)
    {
        const auto n = ::recv (connection, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return;
        data.append (buffer, (std::size_t) n);
    }

    Request request;
    const auto head = data.substr (0, data.find ("\r\n\r\n"));
    std::size_t start = 0;
    // Example: "GET /a HTTP/1.1\r\nHost: x" yields the request line, then "Host: x" ending at
    // head.size(), after which start passes the end.
    for (bool first = true; start <= head.size(); first = false)
    {
        const auto end = std::min (head.find ("\r\n", start), head.size());
        const auto line = head.substr (start, end - start);
        if (first)
        {
            const auto space = line.find (' ');
            request.method = line.substr (0, space);
            // The target is whatever lies between the first and the last space.
            request.target = line.substr (space + 1, line.rfind (' ') - space - 1);
        }
        else
        {
            request.headerLines.push_back (line);
        }
        start = end + 2;
    }

    std::pair<int, std::string> reply { 404, "{}" };
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The request is recorded before the lookup, so unanswered requests also appear in
        // received.
        requests.push_back (request);
        const auto it = answers.find (request.method + " " + request.target);
        if (it != answers.end())
            reply = it->second;
    }

    const auto response = "HTTP/1.1 " + std::to_string (reply.first) + " Answer\r\nContent-Type: application/json\r\nContent-Length: "
                        + std::to_string (reply.second.size()) + "\r\nConnection: close\r\n\r\n" + reply.second;
    ::send (connection, response.data(), response.size(), MSG_NOSIGNAL);
}
} // namespace veltrix::test
