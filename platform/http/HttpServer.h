#pragma once

#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpRouter.h"
#include "platform/http/HttpServerConfig.h"
#include "platform/http/HttpStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A small HTTP/1.1 server: a route table, a config, and start() which serves
// on the calling thread until stop(). Used by the LAN picture receiver and by
// the page bridge; it knows nothing of either.
//
//     HttpServer server;
//     server.config.port = 9000;
//     server.addRoute ("POST", "^/picture$", [] (const HttpRequest& request, HttpResponse& response)
//     {
//         response.setBody ("OK");
//     });
//     std::thread thread ([&] { server.start ([] (std::uint16_t port) { /* listening */ }); });
//     ...
//     server.stop();
//     thread.join();
//
// Handlers run on the server thread, one at a time. Keep-alive and pipelining
// are supported; limits and time-outs come from config (HttpServerConfig).
class HttpServer
{
public:
    using Handler = HttpRouter::Handler;

    // Read when start() begins; change it only while the server is not running.
    HttpServerConfig config;

    HttpServer() = default;
    explicit HttpServer (HttpServerConfig c) : config (std::move (c)) {}

    // Stop the server and wait for start() to return before destroying it.
    ~HttpServer();

    HttpServer (const HttpServer&) = delete;
    HttpServer& operator= (const HttpServer&) = delete;

    // Adds a route (see HttpRouter); only while the server is not running.
    // Throws std::regex_error for a malformed pattern.
    void addRoute (std::string method, const std::string& pathPattern, Handler handler);

    // Sets the router's guard (see HttpRouter); only while the server is not running.
    void setGuard (HttpRouter::Guard guard);

    // Listens on config.address / config.port, calls onPortBound with the bound
    // port (the chosen one when config.port is 0) and then serves on this thread
    // until stop(). When it cannot listen, it throws std::system_error before
    // calling onPortBound: code() == std::errc::address_in_use for a port taken
    // by another socket, std::errc::permission_denied for a privileged port,
    // std::errc::invalid_argument for an address that is not a numeric IP
    // address, and so on; a caller can then try another port. After
    // onPortBound, start() only returns once stop() was called, or throws
    // what onPortBound throws: whatever fails while serving (memory running
    // out included) closes the connection concerned, or is caught and
    // serving goes on. It can be called again after it has returned. Throws
    // std::logic_error while already running.
    void start (const std::function<void (std::uint16_t port)>& onPortBound);

    // Ends a running start() from any thread (handlers included): open
    // connections are closed at once and open streams end. A stop() that comes
    // before start() was entered has no effect on it.
    void stop();

    bool isRunning() const;

    // The bound port while running, otherwise 0.
    std::uint16_t getPort() const { return boundPort.load(); }

    // The most bytes any one connection held for a request being received,
    // since the last start() (for checking that refused bodies are not kept).
    std::size_t getLargestBufferedRequest() const { return largestBuffered.load(); }

    // While running: the bytes the bodies of all requests hold now, and the
    // most they held at once since start() (see config.maxBodyBytesHeld); 0
    // when not running.
    std::size_t getBodyBytesHeld() const;
    std::size_t getPeakBodyBytesHeld() const;

private:
    class Run;

    HttpRouter router;
    mutable std::mutex runLock;
    std::shared_ptr<Run> currentRun;
    std::atomic<std::uint16_t> boundPort { 0 };
    std::atomic<std::size_t> largestBuffered { 0 };
};
