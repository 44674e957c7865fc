#include "platform/http/HttpServer.h"

#include "platform/http/HttpConnection.h"
#include "platform/http/VeltrixAsio.h"

#include <algorithm>
#include <cerrno>
#include <cxxabi.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

// One run of start(): the I/O context, the listening socket and the live
// connections, all used on the server thread only (stop() only stops the
// context, which is safe from any thread).
class HttpServer::Run : public HttpConnection::Owner
{
public:
    Run (const HttpServerConfig& c, const HttpRouter& r, std::atomic<std::size_t>& largest)
        : config (c), router (r), largestBuffered (largest), budget (c.maxBodyBytesHeld)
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
            openCloseOnExec (asio::ip::tcp::v6(), error);

            if (! error)
            {
                acceptor.set_option (asio::ip::v6_only (false), error);
                endpoint = asio::ip::tcp::endpoint (asio::ip::tcp::v6(), config.port);
            }
            else
            {
                openCloseOnExec (asio::ip::tcp::v4()); // no IPv6 on this system
                endpoint = asio::ip::tcp::endpoint (asio::ip::tcp::v4(), config.port);
            }
        }
        else
        {
            endpoint = asio::ip::tcp::endpoint (asio::ip::make_address (config.address), config.port);
            openCloseOnExec (endpoint.protocol());
        }

        if (config.reuseAddress)
            acceptor.set_option (asio::socket_base::reuse_address (true));

        acceptor.bind (endpoint);
        acceptor.listen();
        acceptor.non_blocking (true);
        return acceptor.local_endpoint().port();
    }

    // The listening socket and every accepted one are created close-on-exec, so
    // no process the host or the plug-in starts keeps the port or a connection.
    void openCloseOnExec (const asio::ip::tcp& protocol, asio::error_code& error)
    {
        const int fd = ::socket (protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
        {
            error = asio::error_code (errno, asio::system_category());
            return;
        }
        acceptor.assign (protocol, fd, error);
        if (error)
            ::close (fd);
        else
            listeningProtocol = protocol;
    }

    void openCloseOnExec (const asio::ip::tcp& protocol)
    {
        asio::error_code error;
        openCloseOnExec (protocol, error);
        if (error)
            throw asio::system_error (error);
    }

    std::size_t totalBound() const { return std::max<std::size_t> (1, config.maxConnections); }

    std::size_t groupBound() const
    {
        return config.maxConnectionsPerPeer == 0 ? totalBound() : config.maxConnectionsPerPeer;
    }

    // The connection to close to make room: among those that may go (of the
    // given group only, when one is given; holding a body only, when asked),
    // the one of least use; nullptr when none may go. One that lingers or is
    // idle between requests may always go; one whose request arrives, only
    // when it arrives at less than half of `pace`. A new connection that has
    // sent nothing yet is credited with the expected pace like a request
    // (a phone sends its request as soon as it is connected, and another
    // client's newcomer must not take its place meanwhile); within its own
    // group it may always go, before any connection whose request arrives.
    std::shared_ptr<HttpConnection> findRoom (const std::string* ofGroup, double pace, bool holdingBody,
                                              const HttpConnection* except = nullptr) const
    {
        using Kind = HttpConnection::Standing::Kind;
        const auto now = HttpConnection::Clock::now();
        std::unordered_map<std::string, std::size_t> perGroup;

        for (const auto& entry : connections)
            ++perGroup[entry.second->getPeerGroup()];

        // Smaller goes first: on a server with a guard, clients it has not let
        // through; then those that lose least (lingering, idle, silent,
        // arriving), the longest idle or the slowest; then the busiest group;
        // then the oldest.
        using Key = std::tuple<bool, int, double, std::size_t, std::uint64_t>;
        std::shared_ptr<HttpConnection> best;
        Key bestKey {};

        for (const auto& entry : connections)
        {
            const auto& connection = entry.second;

            if (connection.get() == except || (ofGroup != nullptr && connection->getPeerGroup() != *ofGroup))
                continue;

            if (holdingBody && connection->getBodyBytesHeld() == 0)
                continue;

            const auto standing = connection->getStanding (now);

            if (! standing.has_value())
                continue;

            const bool measured = standing->kind == Kind::receiving || (standing->kind == Kind::silent && ofGroup == nullptr);

            if (measured && standing->pace >= pace / 2)
                continue;

            const double order = standing->kind == Kind::receiving
                                     ? standing->pace
                                     : std::chrono::duration<double> (standing->idleSince.time_since_epoch()).count();

            const Key key { connection->hasBeenAdmitted(), static_cast<int> (standing->kind), order,
                            std::numeric_limits<std::size_t>::max() - perGroup[connection->getPeerGroup()],
                            serials.at (connection.get()) };

            if (best == nullptr || key < bestKey)
            {
                best = connection;
                bestKey = key;
            }
        }

        return best;
    }

    std::shared_ptr<HttpConnection> findRoomForNewcomer (const std::string* ofGroup) const
    {
        return findRoom (ofGroup, HttpConnection::expectedPace, false);
    }

    bool isFull() const { return connections.size() >= totalBound(); }

    void acceptNext()
    {
        if (accepting || stopped || ! acceptor.is_open())
            return;

        // Full with no slot to free: look again shortly (a connection that
        // finishes calls here at once; one that falls idle does not).
        if (isFull() && findRoomForNewcomer (nullptr) == nullptr)
        {
            waitForRoom();
            return;
        }

        // Set once the wait is queued: a wait that could not be queued (memory
        // running out) leaves accepting to be resumed.
        acceptor.async_wait (asio::socket_base::wait_read, [this] (const asio::error_code& error)
        {
            accepting = false;

            if (stopped || error == asio::error::operation_aborted)
                return;

            try
            {
                acceptOne (error);
            }
            catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
            {
                throw;
            }
            catch (const std::exception&)
            {
                // Out of memory for the new connection, say: it is closed, and
                // the server tries again shortly.
                acceptAgainAfter (std::chrono::milliseconds (50));
            }
        });
        accepting = true;
    }

    void acceptOne (const asio::error_code& error)
    {
        if (! error && isFull() && findRoomForNewcomer (nullptr) == nullptr)
        {
            waitForRoom(); // the client stays in the backlog meanwhile
            return;
        }

        const int fd = error ? -1 : ::accept4 (acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        const int acceptError = error ? error.value() : (fd < 0 ? errno : 0);

        if (fd < 0)
        {
            // Another wake-up or a client that gave up: wait for the next one.
            if (! error && (acceptError == EAGAIN || acceptError == EWOULDBLOCK || acceptError == ECONNABORTED
                            || acceptError == EINTR || acceptError == EPROTO))
            {
                acceptNext();
                return;
            }

            // Out of descriptors and the like: try again shortly rather than spin.
            acceptAgainAfter (std::chrono::milliseconds (50));
            return;
        }

        asio::ip::tcp::socket socket (io);
        asio::error_code assignError;
        socket.assign (listeningProtocol, fd, assignError);
        if (assignError)
        {
            ::close (fd);
            acceptNext();
            return;
        }

        auto connection = std::make_shared<HttpConnection> (std::move (socket), router, config, *this);
        admit (std::move (connection));
        acceptNext();
    }

    // Gives the new client a slot: the connection of least use of its own group
    // goes when the group is at its bound (the client is turned away when none
    // may go), the one of least use of all when every slot is taken.
    void admit (std::shared_ptr<HttpConnection> connection)
    {
        admitting = true;
        struct Done { bool& flag; ~Done() { flag = false; } } done { admitting };

        const auto& group = connection->getPeerGroup();
        std::size_t fromGroup = 0;

        for (const auto& entry : connections)
            if (entry.second->getPeerGroup() == group)
                ++fromGroup;

        if (fromGroup >= groupBound())
        {
            auto room = findRoomForNewcomer (&group);

            if (room == nullptr)
            {
                connection->abort();
                return;
            }

            room->abort();
        }

        if (isFull())
        {
            auto room = findRoomForNewcomer (nullptr);

            if (room == nullptr)
            {
                connection->abort();
                return;
            }

            room->abort();
        }

        connections.emplace (connection.get(), connection);
        serials.emplace (connection.get(), nextSerial++);
        connection->start();
    }

    HttpBodyBudget* getBodyBudget() override { return &budget; }

    std::vector<char>& getReadBuffer() override { return readBuffer; }

    bool makeRoomForBody (HttpConnection& requester, std::size_t bytes) override
    {
        const auto pace = std::max (requester.getPace (HttpConnection::Clock::now()), HttpConnection::expectedPace);

        while (budget.getLeft() < bytes)
        {
            const auto room = findRoom (nullptr, pace, true, &requester);

            if (room == nullptr)
                return false;

            room->abort();
        }

        return true;
    }

    // After a failure outside any connection: accepting goes on, when the
    // failure came between one wait for a client and the next.
    void resumeAccepting() noexcept
    {
        try
        {
            acceptNext();
        }
        catch (const std::exception&)
        {
            // The next failure brings us here again.
        }
    }

    // Every slot taken and none can give way: new clients wait in the backlog.
    void waitForRoom() { acceptAgainAfter (std::chrono::milliseconds (100)); }

    void acceptAgainAfter (std::chrono::milliseconds delay)
    {
        retryTimer.expires_after (delay);
        retryTimer.async_wait ([this] (const asio::error_code& e)
        {
            accepting = false;

            if (! e)
                acceptNext();
        });
        accepting = true;
    }

    void closeEverything()
    {
        stopped = true;

        asio::error_code error;
        acceptor.close (error);
        retryTimer.cancel();

        auto live = std::move (connections);
        connections.clear();
        serials.clear();

        for (auto& entry : live)
            entry.second->abort();
    }

    void connectionFinished (HttpConnection& connection) override
    {
        connections.erase (&connection);
        serials.erase (&connection);

        // While a slot is being made for a new client, the caller accepts next.
        if (! admitting)
            acceptNext();
    }

    void noteBufferedBytes (std::size_t count) override
    {
        auto largest = largestBuffered.load();
        while (count > largest && ! largestBuffered.compare_exchange_weak (largest, count))
        {
        }
    }

    const HttpServerConfig config;
    const HttpRouter& router;
    std::atomic<std::size_t>& largestBuffered;
    HttpBodyBudget budget; // before the connections, which give back to it as they go

    // Large enough that a body of several megabytes arrives in few reads.
    std::vector<char> readBuffer = std::vector<char> (128 * 1024);

    asio::io_context io { 1 };
    asio::ip::tcp::acceptor acceptor { io };
    asio::ip::tcp listeningProtocol = asio::ip::tcp::v4();
    asio::steady_timer retryTimer { io };
    std::unordered_map<HttpConnection*, std::shared_ptr<HttpConnection>> connections;
    std::unordered_map<const HttpConnection*, std::uint64_t> serials; // in order of acceptance
    std::uint64_t nextSerial = 0;
    bool admitting = false;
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

void HttpServer::setGuard (HttpRouter::Guard guard)
{
    if (isRunning())
        throw std::logic_error ("the guard cannot change while the server runs");

    router.setGuard (std::move (guard));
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

        if (e.code().category() == asio::error::get_system_category())
            throw std::system_error (std::error_code (e.code().value(), std::system_category()), where);

        throw std::system_error (e.code(), where);
    }

    boundPort = port;

    if (onPortBound)
        onPortBound (port);

    run->acceptNext();

    // Each connection's work closes only that connection when it fails; what
    // fails outside any connection does not end the server either.
    for (;;)
    {
        try
        {
            run->io.run();
            return;
        }
        catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
        {
            throw;
        }
        catch (const std::exception&)
        {
            if (run->io.stopped())
                return;

            run->resumeAccepting();
        }
    }
}

std::size_t HttpServer::getBodyBytesHeld() const
{
    const std::lock_guard<std::mutex> guard (runLock);
    return currentRun != nullptr ? currentRun->budget.getHeld() : 0;
}

std::size_t HttpServer::getPeakBodyBytesHeld() const
{
    const std::lock_guard<std::mutex> guard (runLock);
    return currentRun != nullptr ? currentRun->budget.getPeak() : 0;
}

void HttpServer::stop()
{
    const std::lock_guard<std::mutex> guard (runLock);

    if (currentRun != nullptr)
        currentRun->io.stop();
}
