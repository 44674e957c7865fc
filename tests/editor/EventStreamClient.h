#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reads a page bridge's Server-Sent Events stream the way a page does, on a
// thread of its own, over a plain socket: sends the GET, decodes the chunked
// body and splits it into messages of two data lines (event id as JSON text,
// payload as JSON text) or of one (a notice), with the message's id when it has
// one. The test thread stays free to run the message loop.
class EventStreamClient
{
public:
    struct Event
    {
        std::string eventId;     // decoded from its JSON string; empty for a notice
        std::string payloadJson; // as sent
        std::string noticeJson;  // the one data line of a notice (a large event's, or the bridge's own)
        std::uint64_t number = 0; // the id of a message the bridge keeps until the page handled it; 0 for none
    };

    // Connects to 127.0.0.1:port and asks for the target; extraHeaders are
    // whole lines ending in "\r\n". Host defaults to 127.0.0.1:port.
    EventStreamClient (std::uint16_t port, const std::string& target, std::string host = {},
                       std::string extraHeaders = {});
    ~EventStreamClient();

    EventStreamClient (const EventStreamClient&) = delete;
    EventStreamClient& operator= (const EventStreamClient&) = delete;

    // The response status once its head arrived, 0 before; -1 when the
    // connection ended without one.
    int getStatus() const;

    // Waits (without running the message loop) for the head.
    int waitForStatus (std::chrono::milliseconds timeout = std::chrono::seconds (5));

    std::vector<Event> getEvents() const;
    std::size_t getEventCount() const;

    // Whether the server ended the stream.
    bool hasEnded() const;

    // Closes the connection from this side, as a page that goes away.
    void disconnect();

private:
    void run (std::uint16_t port, std::string request);
    void consume (const char* data, std::size_t size);
    void consumeBody (const char* data, std::size_t size);
    void splitMessages();

    mutable std::mutex lock;
    std::condition_variable changed;
    int socketFd = -1;
    int status = 0;
    bool ended = false;
    std::vector<Event> events;

    std::string head;
    bool headDone = false;
    std::string chunkBuffer;   // undecoded chunked bytes
    std::string streamText;    // decoded body
    std::size_t scannedUpTo = 0;

    std::thread reader;
};
