#pragma once

#include "platform/http/HttpOutput.h"
#include "platform/http/HttpServerConfig.h"
#include "platform/http/HttpSession.h"
#include "platform/http/VeltrixAsio.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One accepted client of an HttpServer: feeds the socket's bytes to an
// HttpSession and writes its answers, with the server's time-outs. Lives on
// the server thread; kept alive by its pending operations.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       private HttpOutput
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void connectionFinished (HttpConnection& connection) = 0;
        virtual void noteBufferedBytes (std::size_t count) = 0;
    };

    HttpConnection (asio::ip::tcp::socket socket, const HttpRouter& router,
                    const HttpServerConfig& config, Owner& owner);
    ~HttpConnection() override;

    void start();

    // Closes at once, dropping whatever is still queued (server stop, or room
    // made for another client).
    void abort() { finish(); }

    // The client's IP address as text ("" when unknown).
    const std::string& getPeerAddress() const { return peerAddress; }

    // How little this connection would lose by being closed to make room for
    // another: 0 when it only lingers after its last answer, 1 when it waits
    // for a request with nothing received, 2 while a request's head is
    // arriving; nothing while a body arrives, an answer is being written, a
    // stream is open or the connection is gone.
    std::optional<int> getIdleRank() const;

    // Whether a request of this connection was let through the router's guard.
    bool hasBeenAdmitted() const { return session != nullptr && session->hasBeenAdmitted(); }

private:
    struct Queued
    {
        std::vector<HttpBytes> segments;
        std::function<void()> onSent;
    };

    enum class Deadline { none, request, content, linger };

    // HttpOutput
    void send (std::vector<HttpBytes> segments, std::function<void()> onSent) override;
    void closeAfterSending() override;
    void post (std::function<void()> task) override;

    void processInput();
    void readSome();
    void onRead (const asio::error_code& error, std::size_t count);
    void writeQueued();
    void onWritten (const asio::error_code& error, std::size_t entries);
    void armReadDeadline();
    void setReadDeadline (std::chrono::milliseconds timeout);
    void beginLinger();
    void finish();

    asio::ip::tcp::socket socket;
    const asio::any_io_executor executor; // for posts from other threads
    asio::steady_timer readTimer;
    asio::steady_timer writeTimer;
    const HttpRouter& router;
    const HttpServerConfig& config;
    Owner& owner;

    std::string peerAddress;
    std::uint16_t peerPort = 0;
    std::unique_ptr<HttpSession> session;
    std::vector<char> buffer;
    std::size_t pendingBegin = 0, pendingEnd = 0;
    std::deque<Queued> queue;

    bool reading = false;
    bool writing = false;
    bool closing = false;
    bool lingering = false;
    bool peerFinished = false;
    bool finished = false;

    // What the read deadline was last set for: the phase and the request.
    Deadline armedFor = Deadline::none;
    std::size_t armedRequest = static_cast<std::size_t> (-1);
};
