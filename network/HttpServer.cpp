/*
 * Runs a blocking HTTP server. start() builds a Run and registers it as current under runLock,
 * binds the socket and reports the port, then serves on the calling thread until stop() stops the
 * I/O context. Run keeps at most one accept pending, below the connection cap. It owns each
 * connection through a map keyed by address, and accepts again whenever a connection reports it
 * has finished. However start() ends, the Run is closed and isRunning() turns false again.
 */
#include "network/HttpServer.h"

#include "network/HttpConnection.h"
#include "network/VeltrixAsio.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

// One run of start(): the I/O context, the listening socket and the live
// connections, all used on the server thread only (stop() only stops the
// context, which is safe from any thread).
class HttpServer::Run : public HttpConnection::Owner
{
public:
    Run (const HttpServerConfig& c, const HttpRouter& r, std::atomic<std::size_t>& largest)
        : config (c), router (r), largestBuffered (largest)
    {
    }

    ~Run() override
    {
        // Connections go before the context that their sockets belong to.
        closeEverything();
    }

    std::uint16_t listen()
    {
        asio::ip::tcp::endpoint endpoint;

        if (config.address.empty())
        {
            asio::error_code error;
            // The error-code form lets a system without IPv6 fall back to IPv4 instead of
            // throwing; the later calls throw std::system_error, which start() rewraps.
            acceptor.open (asio::ip::tcp::v6(), error);

            if (! error)
            {
                // With v6_only off, the single IPv6 socket also takes IPv4 clients as mapped
                // addresses.
                acceptor.set_option (asio::ip::v6_only (false), error);
                endpoint = asio::ip::tcp::endpoint (asio::ip::tcp::v6(), config.port);
            }
            else
            {
                acceptor.open (asio::ip::tcp::v4()); // no IPv6 on this system
                endpoint = asio::ip::tcp::endpoint (asio::ip::tcp::v4(), config.port);
            }
        }
        else
        {
            endpoint = asio::ip::tcp::endpoint (asio::ip::make_address (config.address), config.port);
            acceptor.open (endpoint.protocol());
        }

        if (config.reuseAddress)
            acceptor.set_option (asio::socket_base::reuse_address (true));

        acceptor.bind (endpoint);
        acceptor.listen();
        // This is the port actually bound, which differs from config.port when that is 0 and the
        // system picks one.
        return acceptor.local_endpoint().port();
    }

    void acceptNext()
    {
        // Nothing is started while an accept is pending or the count is at the cap; a cap of 0 is
        // treated as 1.
        if (accepting || stopped || ! acceptor.is_open() || connections.size() >= std::max<std::size_t> (1, config.maxConnections))
            return;

        accepting = true;
        acceptor.async_accept ([this] (const asio::error_code& error, asio::ip::tcp::socket socket)
        {
            accepting = false;

            if (stopped || error == asio::error::operation_aborted)
                return;

            if (error)
            {
                // Out of descriptors and the like: try again shortly rather than spin.
                accepting = true;
                // accepting stays true during the wait, so a connection finishing meanwhile cannot
                // start a second accept beside the timer.
                retryTimer.expires_after (std::chrono::milliseconds (50));
                retryTimer.async_wait ([this] (const asio::error_code& e)
                {
                    accepting = false;

                    if (! e)
                        acceptNext();
                });
                return;
            }

            auto connection = std::make_shared<HttpConnection> (std::move (socket), router, config, *this);
            connections.emplace (connection.get(), connection);
            connection->start();
            acceptNext();
        });
    }

    void closeEverything()
    {
        stopped = true;

        asio::error_code error;
        acceptor.close (error);
        retryTimer.cancel();

        // The aborts run over a local copy, so any change to connections made during an abort
        // cannot disturb the loop.
        auto live = std::move (connections);
        connections.clear();

        for (auto& entry : live)
            entry.second->abort();
    }

    void connectionFinished (HttpConnection& connection) override
    {
        connections.erase (&connection);
        acceptNext();
    }

    void noteBufferedBytes (std::size_t count) override
    {
        auto largest = largestBuffered.load();
        // Keeps the maximum, because a failed exchange reloads largest. With 300 stored and counts
        // 500 and 400 racing, 500 ends up stored whichever lands first.
        while (count > largest && ! largestBuffered.compare_exchange_weak (largest, count))
        {
        }
    }

    const HttpServerConfig config;
    const HttpRouter& router;
    std::atomic<std::size_t>& largestBuffered;

    asio::io_context io { 1 };
    asio::ip::tcp::acceptor acceptor { io };
    asio::steady_timer retryTimer { io };
    std::unordered_map<HttpConnection*, std::shared_ptr<HttpConnection>> connections;
    bool accepting = false;
    bool stopped = false;
};

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::addRoute (std::string method, const std::string& pathPattern, Handler handler)
{
    if (isRunning())
        throw std::logic_error ("routes cannot change while the server runs");

    router.add (std::move (method), pathPattern, std::move (handler));
}

bool HttpServer::isRunning() const
{
    const std::lock_guard<std::mutex> guard (runLock);
    return currentRun != nullptr;
}

void HttpServer::start (const std::function<void (std::uint16_t)>& onPortBound)
{
    auto run = std::make_shared<Run> (config, router, largestBuffered);

    {
        const std::lock_guard<std::mutex> guard (runLock);

        if (currentRun != nullptr)
            throw std::logic_error ("the server is already running");

        currentRun = run;
    }

    // Runs on every exit from start(), normal or by exception, so a failed listen leaves the
    // server able to start again. It is declared after run, so it is destroyed first and its
    // reference stays valid.
    struct Finally
    {
        HttpServer& server;
        std::shared_ptr<Run>& run;

        ~Finally()
        {
            run->closeEverything();
            server.boundPort = 0;
            const std::lock_guard<std::mutex> guard (server.runLock);
            server.currentRun = nullptr;
        }
    } finally { *this, run };

    largestBuffered = 0;
    std::uint16_t port = 0;

    try
    {
        port = run->listen();
    }
    catch (const std::system_error& e)
    {
        // asio reports system errors in a category of its own, which does not
        // compare equal to std::errc values; callers get the standard one.
        const auto where = "cannot listen on " + (config.address.empty() ? std::string ("*") : config.address)
                           + ":" + std::to_string (config.port);

        // Example: a port already in use keeps its errno value but is rethrown in
        // std::system_category, so comparing it with std::errc::address_in_use works.
        if (e.code().category() == asio::error::get_system_category())
            throw std::system_error (std::error_code (e.code().value(), std::system_category()), where);

        throw std::system_error (e.code(), where);
    }

    boundPort = port;

    if (onPortBound)
        onPortBound (port);

    run->acceptNext();
    // Blocks until stop() is called or no work remains; a stop() that came before this call makes
    // it return at once.
    run->io.run();
}

void HttpServer::stop()
{
    const std::lock_guard<std::mutex> guard (runLock);

    // Only the context is stopped here; the cleanup happens on the thread inside start() once
    // io.run returns. Without a current run this does nothing.
    if (currentRun != nullptr)
        currentRun->io.stop();
}
