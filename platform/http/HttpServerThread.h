#pragma once

#include "platform/http/HttpServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Runs an HttpServer's start() on a thread of its own and waits until the
// server listens, so that the caller knows the bound port (or that it could
// not listen) before going on.
//
//     HttpServer server;
//     server.addRoute (...);
//     HttpServerThread thread;
//     if (const auto port = thread.start (server, "Receiver"); port != 0)
//         ...
//     thread.stop(); // before the server is destroyed
class HttpServerThread
{
public:
    using PortBound = std::function<void (std::uint16_t port)>;
    using Ended = std::function<void()>;

    HttpServerThread() = default;

    // Stops the server and waits for the thread.
    ~HttpServerThread();

    HttpServerThread (const HttpServerThread&) = delete;
    HttpServerThread& operator= (const HttpServerThread&) = delete;

    // Starts the server on a new thread named threadName and returns the bound
    // port once it listens; onPortBound (optional) runs on the server thread
    // first, before any request is served. Returns 0, with no thread left
    // running, when the server cannot listen or no thread can be made. The
    // server must outlive the thread: call stop() before destroying it.
    // onEnded (optional) runs as the server thread's last act when the server
    // stopped serving without this object's stop() (the server's own stop()
    // called elsewhere, or a failure): the owner learns that nothing listens
    // any more; it must not wait for this object's stop() there.
    // Throws std::logic_error while a thread of this object still runs.
    std::uint16_t start (HttpServer& server, const std::string& threadName, PortBound onPortBound = {},
                         Ended onEnded = {});

    // Stops the running server and waits for its thread to end; does nothing
    // when none runs.
    void stop();

    bool isRunning() const { return thread.joinable(); }

private:
    HttpServer* server = nullptr;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stopping;
};
