#pragma once

#include "platform/http/HttpBodyBudget.h"
#include "platform/http/HttpOutput.h"
#include "platform/http/HttpServerConfig.h"
#include "platform/http/HttpSession.h"
#include "platform/http/VeltrixAsio.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One accepted client of an HttpServer: feeds the socket's bytes to an
// HttpSession and writes its answers, with the server's time-outs. Lives on
// the server thread; kept alive by its pending operations. Whatever fails in
// it (memory running out included) closes this connection only.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       private HttpOutput
{
public:
    using Clock = std::chrono::steady_clock;

    // The pace, in bytes a second, that a request is credited with until it
    // shows its own: a phone on a local network uploads at several MB a
    // second, a slow one at a few hundred KB. A request arriving at less than
    // half of it is taken for stalled when room is needed.
    static constexpr double expectedPace = 256.0 * 1024;

    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void connectionFinished (HttpConnection& connection) = 0;
        virtual void noteBufferedBytes (std::size_t count) = 0;

        // What the bodies of all connections are charged to (nullptr: nothing).
        virtual HttpBodyBudget* getBodyBudget() = 0;

        // This connection is about to take so many bytes more for its body
        // than the budget has left: close connections whose bodies have
        // stalled until they fit. False when they still do not.
        virtual bool makeRoomForBody (HttpConnection& requester, std::size_t bytes) = 0;

        // Where every connection reads into, one at a time (server thread only).
        virtual std::vector<char>& getReadBuffer() = 0;
    };

    // What closing this connection to make room for another would cost.
    struct Standing
    {
        enum class Kind
        {
            lingering,  // its last answer has left; it only waits for the client to close
            idle,       // kept alive between requests, nothing of the next one received
            silent,     // new, nothing received yet
            receiving   // a request arriving
        };

        Kind kind;
        Clock::time_point idleSince; // lingering, idle, silent: since when
        double pace;                 // silent, receiving: bytes a second, of late
    };

    HttpConnection (asio::ip::tcp::socket socket, const HttpRouter& router, const HttpServerConfig& config,
                    Owner& owner);
    ~HttpConnection() override;

    void start();

    // Closes at once, dropping whatever is still queued (server stop, or room
    // made for another client).
    void abort() { finish(); }

    // The client's IP address as text ("" when unknown), and the group it
    // counts in (see httpPeerGroupOf).
    const std::string& getPeerAddress() const { return peerAddress; }
    const std::string& getPeerGroup() const { return peerGroup; }

    // Nothing while the connection may not be closed for room: while an
    // answer is being written, a stream is open, or once it is gone.
    std::optional<Standing> getStanding (Clock::time_point now) const;

    // Whether a request of this connection was let through the router's guard.
    bool hasBeenAdmitted() const { return session != nullptr && session->hasBeenAdmitted(); }

    // Body bytes this connection holds (see HttpBodyBudget).
    std::size_t getBodyBytesHeld() const { return session != nullptr ? session->getBodyBytesHeld() : 0; }

    // The pace at which this connection's request has been arriving of late.
    double getPace (Clock::time_point now) const;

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

    // Runs one step of this connection's work; anything it throws closes the
    // connection instead of reaching the server's loop.
    template <typename Step>
    void guarded (Step&& step);

    std::size_t consume (const char* data, std::size_t size);
    void processInput();
    void readSome();
    void onReadable (const asio::error_code& error);
    void notePace (std::size_t count, Clock::time_point now);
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
    HttpBodyBudget* const budget;

    std::string peerAddress;
    std::string peerGroup;
    std::uint16_t peerPort = 0;
    std::unique_ptr<HttpSession> session;
    std::string pendingInput;   // read, waiting for the answer being written
    std::size_t pendingBegin = 0;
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

    // The pace of the request arriving: bytes a second, as of paceAt, fading
    // with time; and the request it was measured for (requests answered before it).
    double pace = expectedPace;
    Clock::time_point paceAt;
    std::size_t paceRequest = 0;
    Clock::time_point lastActivity;
};
