/*
 * Reads a server-sent event stream over plain HTTP on a loopback port for tests. The constructor
 * builds the GET request and starts a reader thread that connects, sends the request and feeds
 * each received block to consume. consume parses the status once the headers end, consumeBody
 * decodes the chunked body into streamText, and splitMessages cuts complete messages into Event
 * records. The status, the event list and the ended flag are shared with the test thread under one
 * mutex, and the condition variable wakes waitForStatus. The destructor shuts the socket down so
 * the blocking read returns, then joins the reader before closing the socket.
 */
#include "EventStreamClient.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

EventStreamClient::EventStreamClient (std::uint16_t port, const std::string& target, std::string host,
                                      std::string extraHeaders)
{
    if (host.empty())
        host = "127.0.0.1:" + std::to_string (port);

    auto request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/event-stream\r\n"
                   + extraHeaders + "\r\n";

    // SOCK_CLOEXEC keeps the socket out of programs started with exec from this process. A failed
    // socket leaves -1, which run reports through finish.
    socketFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    reader = std::thread ([this, port, request] { run (port, request); });
}

EventStreamClient::~EventStreamClient()
{
    // Shutting down unblocks a recv in the reader thread so the join below can return. The
    // descriptor is closed only after the thread has stopped using it.
    disconnect();

    if (reader.joinable())
        reader.join();

    if (socketFd >= 0)
        ::close (socketFd);
}

void EventStreamClient::disconnect()
{
    if (socketFd >= 0)
        ::shutdown (socketFd, SHUT_RDWR);
}

void EventStreamClient::run (std::uint16_t port, std::string request)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // finish runs on every exit path. A status still at 0 means no headers arrived, and setting -1
    // lets waitForStatus return instead of waiting out its timeout.
    const auto finish = [this]
    {
        const std::lock_guard<std::mutex> guard (lock);
        ended = true;

        if (status == 0)
            status = -1;

        changed.notify_all();
    };

    if (socketFd < 0 || ::connect (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        return finish();

    for (std::size_t sent = 0; sent < request.size();)
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE,
        // and a short send is continued from the new offset.
        const auto n = ::send (socketFd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return finish();

        sent += static_cast<std::size_t> (n);
    }

    std::vector<char> buffer (256 * 1024);

    for (;;)
    {
        const auto n = ::recv (socketFd, buffer.data(), buffer.size(), 0);

        // Zero means the server closed the stream, and a negative value means an error or the
        // shutdown from disconnect; both end the loop.
        if (n <= 0)
            break;

        consume (buffer.data(), static_cast<std::size_t> (n));
    }

    finish();
}

void EventStreamClient::consume (const char* data, std::size_t size)
{
    if (! headDone)
    {
        // Headers may arrive split over several reads, so they collect in head until the blank
        // line, and the bytes after it are already body.
        head.append (data, size);
        const auto end = head.find ("\r\n\r\n");

        if (end == std::string::npos)
            return;

        const auto rest = head.substr (end + 4);
        head.resize (end);
        headDone = true;

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Characters 9 to 11 hold the status code; in "HTTP/1.1 200 OK" they read 200.
            status = std::stoi (head.substr (9, 3));
            changed.notify_all();
        }

        consumeBody (rest.data(), rest.size());
        return;
    }

    consumeBody (data, size);
}

void EventStreamClient::consumeBody (const char* data, std::size_t size)
{
    chunkBuffer.append (data, size);
    std::size_t position = 0;

    for (;;)
    {
        const auto lineEnd = chunkBuffer.find ("\r\n", position);

        if (lineEnd == std::string::npos)
            break;

        // Each chunk is a hexadecimal size line, the data and a CRLF. For "5\r\nhello\r\n" lineEnd
        // is 1, so the chunk needs 1 + 2 + 5 + 2 = 10 bytes before it is taken.
        const auto chunkSize = std::stoul (chunkBuffer.substr (position, lineEnd - position), nullptr, 16);

        // An incomplete chunk stops the loop and stays in chunkBuffer for the next read; the final
        // zero-size chunk adds nothing.
        if (chunkBuffer.size() < lineEnd + 2 + chunkSize + 2)
            break;

        streamText.append (chunkBuffer, lineEnd + 2, chunkSize);
        position = lineEnd + 2 + chunkSize + 2;
    }

    chunkBuffer.erase (0, position);
    splitMessages();
}

void EventStreamClient::splitMessages()
{
    std::vector<Event> found;

    for (;;)
    {
        // A message ends at a blank line, and searching from scannedUpTo avoids rescanning text
        // already checked.
        const auto end = streamText.find ("\n\n", scannedUpTo);

        if (end == std::string::npos)
        {
            // The position is kept one character back from the end, so a blank line whose first
            // break came in this read and whose second comes in the next is still found.
            scannedUpTo = streamText.size() > 0 ? streamText.size() - 1 : 0;
            break;
        }

        // The data lines of one message, joined by line breaks, and its id.
        std::string data;
        bool hasData = false;
        std::uint64_t number = 0;
        std::size_t lineStart = 0;

        while (lineStart < end)
        {
            auto lineEnd = streamText.find ('\n', lineStart);

            if (lineEnd == std::string::npos || lineEnd > end)
                lineEnd = end;

            const auto line = std::string_view (streamText).substr (lineStart, lineEnd - lineStart);

            // An id line sets the message number, which stays 0 when the message has none.
            if (line.substr (0, 4) == "id: ")
                number = std::stoull (std::string (line.substr (4)));

            if (line.substr (0, 6) == "data: ")
            {
                if (hasData)
                    data += '\n';

                data.append (line.substr (6));
                hasData = true;
            }

            lineStart = lineEnd + 1;
        }

        // The message and its blank line are removed, so the next search starts at 0.
        streamText.erase (0, end + 2);
        scannedUpTo = 0;

        if (! hasData)
            continue; // "retry:" and comments

        // A single data line is a notice. With more lines, the first is the event id as a JSON
        // string and the rest is the payload.
        const auto split = data.find ('\n');
        Event event;
        event.number = number;
        if (split == std::string::npos)
        {
            event.noticeJson = data;
        }
        else
        {
            event.eventId = nlohmann::json::parse (data.substr (0, split)).get<std::string>();
            event.payloadJson = data.substr (split + 1);
        }
        found.push_back (std::move (event));
    }

    if (! found.empty())
    {
        // All events found in this pass are added under one lock, and waiters are woken once.
        const std::lock_guard<std::mutex> guard (lock);

        for (auto& e : found)
            events.push_back (std::move (e));

        changed.notify_all();
    }
}

int EventStreamClient::getStatus() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return status;
}

int EventStreamClient::waitForStatus (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (lock);
    // After the timeout this returns the current status, even if it is still 0.
    changed.wait_for (guard, timeout, [this] { return status != 0; });
    return status;
}

std::vector<EventStreamClient::Event> EventStreamClient::getEvents() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // A copy is returned so the caller can read it while the reader keeps appending.
    return events;
}

std::size_t EventStreamClient::getEventCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return events.size();
}

bool EventStreamClient::hasEnded() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return ended;
}
