#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A bare TCP client to 127.0.0.1 for sending exactly the bytes a test wants
// (malformed, partial, stalled) and reading exactly what comes back.
class RawHttpClient
{
public:
    // From fromAddress when given: on Linux every address of 127.0.0.0/8 is
    // this machine's, so 127.0.0.2, 127.0.0.3 ... stand for other hosts of
    // the network.
    explicit RawHttpClient (std::uint16_t port, const std::string& fromAddress = {});
    ~RawHttpClient();

    RawHttpClient (const RawHttpClient&) = delete;
    RawHttpClient& operator= (const RawHttpClient&) = delete;

    // Sends every byte; false once the server has closed or reset.
    bool send (std::string_view bytes);

    // No more bytes from this side (the server sees the end of input).
    void finishSending();

    // Reads one response: the head, then as many body bytes as its
    // Content-Length says, or its chunks to the last (answered with the body
    // they carry, the head as it came). Empty on time-out or when the
    // connection closed first.
    std::string receiveResponse (std::chrono::milliseconds timeout = std::chrono::seconds (10));

    // Reads until the server closes the connection (or the time-out passes).
    std::string receiveUntilClosed (std::chrono::milliseconds timeout = std::chrono::seconds (10));

    // Whether the server closed the connection within the time-out.
    bool closedByServer() const { return peerClosed; }

    // Whether the server has sent something (or closed) that was not read yet.
    bool hasSomethingToRead() const;

private:
    // Reads what is available within the time-out into pending; false on time-out or close.
    bool readMore (std::chrono::steady_clock::time_point deadline);

    int socketFd = -1;
    std::string pending;
    bool peerClosed = false;
};
