#pragma once

#include "platform/http/HttpOutput.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The open body of a streamed response (Server-Sent Events and the like). A
// handler gets it from HttpResponse::startStream() and may keep it: write()
// and close() are safe from any thread. Each write reaches the client whole
// and in order, as one chunk of the chunked transfer coding; the bytes are
// moved, never copied, on their way to the socket. The stream is closed when
// close() is called, when the client goes away, or when the server stops;
// after that write() returns false.
class HttpStream : public std::enable_shared_from_this<HttpStream>
{
public:
    // False when the stream is already closed (nothing is sent then).
    bool write (std::string bytes);
    bool write (HttpBytes bytes);

    // Ends the response after everything written so far; the connection closes.
    void close();

    bool isOpen() const;

    // Bytes written but not yet handed to the system: grows while the client
    // reads slower than the stream is fed.
    std::size_t getPendingBytes() const { return pendingBytes.load(); }

    // The server's side: where the bytes go once the response head is sent.
    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void sendStreamBytes (const HttpBytes& bytes) = 0;
        virtual void endStream() = 0;
    };

    // Server thread: connects the stream after its head was sent, first passing
    // on whatever the handler wrote before.
    void attach (Sink& sink, HttpOutput& output);

    // Server thread: the connection is going away; the stream is closed for good.
    void detach();

    // Server thread: so many written bytes reached the system.
    void bytesSent (std::size_t count);

private:
    void deliver (const HttpBytes& bytes);
    void finish();

    mutable std::mutex lock;
    bool open = true;
    bool closeRequested = false;
    Sink* sink = nullptr;
    HttpOutput* output = nullptr;
    std::vector<HttpBytes> earlyWrites;
    std::atomic<std::size_t> pendingBytes { 0 };
};
