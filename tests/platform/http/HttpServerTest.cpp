#include "platform/http/HttpServer.h"
#include "platform/http/HttpServerThread.h"

#include "network/RawHttpClient.h"
#include "network/SlotHolders.h"
#include "platform/http/HttpBodyBuffer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// Runs a server on a thread of its own for the length of a test.
class ServerThread
{
public:
    explicit ServerThread (HttpServer& s) : server (s)
    {
        auto bound = std::make_shared<std::promise<std::uint16_t>>();
        auto boundPort = bound->get_future();
        auto ended = std::make_shared<std::promise<void>>();
        finished = ended->get_future();

        thread = std::thread ([this, bound, ended]
        {
            try
            {
                server.start ([bound] (std::uint16_t p) { bound->set_value (p); });
            }
            catch (...)
            {
                try { bound->set_exception (std::current_exception()); } catch (...) {}
            }

            ended->set_value();
        });

        try
        {
            port = boundPort.get();
        }
        catch (...)
        {
            thread.join();
            throw;
        }
    }

    ~ServerThread() { stop(); }

    // Stops the server; true when start() returned within the time.
    bool stop (std::chrono::milliseconds within = 5s)
    {
        if (! thread.joinable())
            return true;

        server.stop();
        const bool inTime = finished.wait_for (within) == std::future_status::ready;
        thread.join();
        return inTime;
    }

    bool hasEnded() const { return finished.wait_for (0s) == std::future_status::ready; }

    std::uint16_t port = 0;

private:
    HttpServer& server;
    std::thread thread;
    std::future<void> finished;
};

HttpServerConfig loopbackConfig()
{
    HttpServerConfig config;
    config.address = "127.0.0.1";
    config.maxConnections = 4;
    return config;
}

void addCommonRoutes (HttpServer& server)
{
    server.addRoute ("POST", "^/picture$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setBody ("OK");
    });

    server.addRoute ("GET", "^/items/([0-9]+)$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setBody ("item " + request.pathMatch.at (1), "text/plain");
    });

    server.addRoute ("POST", "^/echo$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setBody (request.body, "application/octet-stream");
    });

    server.addRoute ("GET", "^/peer$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setBody (request.remoteAddress + " " + std::to_string (request.remotePort));
    });
}

std::string randomBytes (std::size_t size, unsigned seed)
{
    std::mt19937 random (seed);
    std::string bytes (size, '\0');

    for (auto& b : bytes)
        b = static_cast<char> (random() & 0xff);

    return bytes;
}

std::string getRequest (const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
}
} // namespace

TEST (HttpServer, RoutesRequestsFromARealClient)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    httplib::Client client ("127.0.0.1", running.port);

    struct Case
    {
        const char* method;
        const char* path;
        int status;
        const char* body;
    };

    const Case cases[] = {
        { "GET", "/items/5", 200, "item 5" },
        { "GET", "/items/5?verbose=1", 200, "item 5" },
        { "POST", "/items/5", 405, "Method Not Allowed" },
        { "GET", "/items/five", 404, "Not Found" },
        { "GET", "/picture", 405, "Method Not Allowed" },
        { "POST", "/picture", 200, "OK" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.method) + " " + c.path);
        auto result = std::string (c.method) == "GET" ? client.Get (c.path) : client.Post (c.path, "{}", "application/json");
        ASSERT_TRUE (result);
        EXPECT_EQ (result->status, c.status);
        EXPECT_EQ (result->body, c.body);
    }
}

TEST (HttpServer, SendsExactlyTheAnswerBytes)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    RawHttpClient client (running.port);
    ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n{\"id\":\"a\"}"));
    EXPECT_EQ (client.receiveResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
}

// Several requests travel over one connection, one after another or pipelined.
TEST (HttpServer, KeepsConnectionsAlive)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    httplib::Client client ("127.0.0.1", running.port);
    client.set_keep_alive (true);

    std::string firstPeer;

    for (int i = 0; i < 5; ++i)
    {
        auto result = client.Get ("/peer");
        ASSERT_TRUE (result);
        EXPECT_EQ (result->status, 200);

        if (i == 0)
            firstPeer = result->body;
        else
            EXPECT_EQ (result->body, firstPeer) << "a new connection for request " << i;
    }

    EXPECT_EQ (firstPeer.rfind ("127.0.0.1 ", 0), 0u);

    RawHttpClient raw (running.port);
    ASSERT_TRUE (raw.send (getRequest ("/items/1") + getRequest ("/items/2") + getRequest ("/items/3")));

    for (const char* body : { "item 1", "item 2", "item 3" })
    {
        const auto response = raw.receiveResponse();
        EXPECT_EQ (response.substr (response.size() - 6), body);
    }

    EXPECT_TRUE (raw.send (getRequest ("/items/4")));
    EXPECT_NE (raw.receiveResponse(), "");
}

TEST (HttpServer, CarriesLargeBodiesIntact)
{
    auto config = loopbackConfig();
    config.maxRequestSize = 24 * 1024 * 1024;
    HttpServer server (config);
    addCommonRoutes (server);
    ServerThread running (server);

    const auto body = randomBytes (20 * 1024 * 1024, 1);
    httplib::Client client ("127.0.0.1", running.port);
    client.set_read_timeout (60, 0);
    client.set_write_timeout (60, 0);

    auto result = client.Post ("/echo", body, "application/octet-stream");
    ASSERT_TRUE (result);
    EXPECT_EQ (result->status, 200);
    EXPECT_EQ (result->body.size(), body.size());
    EXPECT_TRUE (result->body == body);
}

// A body over the limit is answered 413 as soon as its length is known, and
// the server never holds it.
TEST (HttpServer, RefusesOversizedBodiesWithoutKeepingThem)
{
    constexpr std::size_t limit = 2 * 1024 * 1024;
    auto config = loopbackConfig();
    config.maxRequestSize = limit;
    HttpServer server (config);
    addCommonRoutes (server);
    ServerThread running (server);

    {
        // The answer comes before a single body byte was sent.
        RawHttpClient raw (running.port);
        ASSERT_TRUE (raw.send ("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string (limit + 1) + "\r\n\r\n"));
        const auto response = raw.receiveResponse (5s);
        EXPECT_EQ (response.rfind ("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << response;
        EXPECT_NE (response.find ("Connection: close\r\n"), std::string::npos);
        raw.send (std::string (limit + 1, 'x'));
        EXPECT_EQ (raw.receiveUntilClosed (5s), "");
        EXPECT_TRUE (raw.closedByServer());
    }

    httplib::Client client ("127.0.0.1", running.port);
    auto refused = client.Post ("/echo", std::string (limit + 1, 'y'), "application/octet-stream");
    ASSERT_TRUE (refused);
    EXPECT_EQ (refused->status, 413);
    EXPECT_LT (server.getLargestBufferedRequest(), std::size_t { 256 * 1024 });
    EXPECT_LT (server.getPeakBodyBytesHeld(), std::size_t { 256 * 1024 });

    // The figures do see a body that is kept.
    auto accepted = client.Post ("/echo", std::string (limit, 'z'), "application/octet-stream");
    ASSERT_TRUE (accepted);
    EXPECT_EQ (accepted->status, 200);
    EXPECT_GE (server.getPeakBodyBytesHeld(), limit);
}

// A client that stops halfway is cut off at the time-out that applies to
// where it stopped: not before (it had its whole time), and not long after.
// (A client that needs its slot takes it from an idle one sooner: see below.)
TEST (HttpServer, CutsOffStalledClients)
{
    struct Case
    {
        const char* name;
        std::string partial;
        std::chrono::milliseconds allowed;   // the time-out that applies, set below
    };

    const Case cases[] = {
        { "half a header", "GET /items/1 HTTP/1.1\r\nHo", 300ms },
        { "connected, nothing sent", "", 300ms },
        { "half a body", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400ms },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = loopbackConfig();
        config.requestTimeout = 300ms;
        config.contentTimeout = 400ms;
        HttpServer server (config);
        addCommonRoutes (server);
        ServerThread running (server);

        const auto connected = std::chrono::steady_clock::now();
        RawHttpClient stalled (running.port);
        ASSERT_TRUE (stalled.send (c.partial));

        (void) stalled.receiveUntilClosed (30s);
        const auto waited = std::chrono::steady_clock::now() - connected;
        const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (waited).count();
        ASSERT_TRUE (stalled.closedByServer()) << "the stalled client was never cut off";

        // Its whole time-out (counted from after it connected), a few ms less
        // for clocks that count whole milliseconds.
        EXPECT_GE (waited, c.allowed - 5ms) << "the stalled client was cut off after " << waitedMs << " ms";
        EXPECT_LT (waited, c.allowed + 10s) << "the stalled client was cut off after " << waitedMs << " ms";

        // The server goes on serving.
        RawHttpClient next (running.port);
        ASSERT_TRUE (next.send (getRequest ("/items/9")));
        const auto response = next.receiveResponse (30s);
        ASSERT_GE (response.size(), 6u) << "the next client was never served";
        EXPECT_EQ (response.substr (response.size() - 6), "item 9");
    }
}

// Every slot taken by clients of other addresses: a new client takes the slot
// of the connection of least use. One idle after an answer goes at once. A
// new connection that sends nothing, a head that stalls, a body that trickles
// or stalls after a burst goes once its pace has faded below half of a
// phone's: a new connection is credited with that pace for a moment, so that
// another client cannot take a phone's place before the phone has sent its
// request. A body arriving at a phone's pace keeps its slot.
TEST (HttpServer, WhenSlotsRunShortTheConnectionOfLeastUseGoes)
{
    enum class Gives { atOnce, onceFaded, never };
    struct Case { SlotHolding holding; Gives gives; };

    const Case cases[] = {
        { SlotHolding::idleKeepAlives, Gives::atOnce },
        { SlotHolding::silent, Gives::onceFaded },
        { SlotHolding::halfHeads, Gives::onceFaded },
        { SlotHolding::headsWithoutBody, Gives::onceFaded },
        { SlotHolding::tricklingBodies, Gives::onceFaded },
        { SlotHolding::burstsThenStall, Gives::onceFaded },
        { SlotHolding::phonePacedBodies, Gives::never },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.holding));
        auto config = loopbackConfig();
        config.address = "127.0.0.1";
        config.maxConnections = 4;
        config.maxConnectionsPerPeer = 1;
        HttpServer server (config);
        addCommonRoutes (server);
        ServerThread running (server);

        // One connection from each of four addresses takes every slot.
        const auto holdersCame = std::chrono::steady_clock::now();
        auto holders = std::make_unique<SlotHolders> (running.port, c.holding, 4, 1);

        RawHttpClient next (running.port);
        ASSERT_TRUE (next.send (getRequest ("/items/9")));
        const auto response = next.receiveResponse (c.gives == Gives::never ? 1500ms : 5s);
        const auto waited = std::chrono::steady_clock::now() - holdersCame;
        const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (waited).count();

        if (c.gives == Gives::never)
        {
            EXPECT_EQ (response, "") << "a body arriving at a phone's pace lost its slot";
            holders.reset();
            const auto later = next.receiveResponse (5s);
            ASSERT_GE (later.size(), 6u) << "the new client was not served once the slots were free";
            EXPECT_EQ (later.substr (later.size() - 6), "item 9");
            continue;
        }

        ASSERT_GE (response.size(), 6u) << "the new client was not served";
        EXPECT_EQ (response.substr (response.size() - 6), "item 9");

        if (c.gives == Gives::atOnce)
            EXPECT_LT (waitedMs, 1000);
        else
            EXPECT_GE (waitedMs, 300) << "a new connection's credit was ignored";
    }
}

// One client address holds at most its share of the slots: connecting again
// at its bound costs it its own oldest idle connection, never another
// client's; with nothing idle to give up, the new connection is closed.
TEST (HttpServer, OneAddressHoldsAtMostItsShareOfSlots)
{
    auto config = loopbackConfig();
    config.maxConnections = 8;
    config.maxConnectionsPerPeer = 2;
    HttpServer server (config);
    addCommonRoutes (server);
    ServerThread running (server);

    // "100 Continue" tells that the server has read a head and waits for the body.
    const std::string bodyToCome = "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    RawHttpClient first (running.port), second (running.port);
    ASSERT_TRUE (second.send (bodyToCome));
    ASSERT_EQ (second.receiveResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE (second.send ("ab"));

    RawHttpClient third (running.port);
    ASSERT_TRUE (third.send (getRequest ("/items/3")));
    EXPECT_NE (third.receiveResponse (2s), "");
    EXPECT_EQ (first.receiveUntilClosed (1s), "");
    EXPECT_TRUE (first.closedByServer()) << "the address's idle connection was kept beyond its share";

    // Both of its connections busy with bodies: nothing to give up.
    ASSERT_TRUE (third.send (bodyToCome));
    ASSERT_EQ (third.receiveResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
    RawHttpClient fourth (running.port);
    EXPECT_EQ (fourth.receiveUntilClosed (2s), "");
    EXPECT_TRUE (fourth.closedByServer()) << "a connection beyond the address's share was taken";

    ASSERT_TRUE (second.send ("cd"));
    EXPECT_NE (second.receiveResponse(), "");
}

// On a server without a guard every request is routed (a 404 too): being
// answered earns a connection nothing. Idle keep-alive connections of an
// address give way before its new connection, which may be a phone about to
// send its request.
TEST (HttpServer, IdleKeepAlivesGoBeforeANewConnection)
{
    auto config = loopbackConfig();
    config.maxConnections = 8;
    config.maxConnectionsPerPeer = 2;
    HttpServer server (config);
    addCommonRoutes (server);
    ServerThread running (server);

    RawHttpClient first (running.port), second (running.port);
    for (auto* idle : { &first, &second })
    {
        ASSERT_TRUE (idle->send (getRequest ("/nowhere")));
        ASSERT_EQ (idle->receiveResponse().rfind ("HTTP/1.1 404", 0), 0u);
    }

    RawHttpClient phone (running.port);      // takes the place of the first
    EXPECT_EQ (first.receiveUntilClosed (2s), "");
    EXPECT_TRUE (first.closedByServer());

    RawHttpClient another (running.port);    // takes the place of the second, not the phone's
    EXPECT_EQ (second.receiveUntilClosed (2s), "");
    EXPECT_TRUE (second.closedByServer());

    ASSERT_TRUE (phone.send (getRequest ("/items/7")));
    const auto response = phone.receiveResponse (5s);
    ASSERT_GE (response.size(), 6u) << "the new connection lost its place to another";
    EXPECT_EQ (response.substr (response.size() - 6), "item 7");
}

TEST (HttpServer, ClosesIdleKeepAliveConnectionsAtTheRequestTimeOut)
{
    auto config = loopbackConfig();
    config.requestTimeout = 300ms;
    HttpServer server (config);
    addCommonRoutes (server);
    ServerThread running (server);

    RawHttpClient client (running.port);
    ASSERT_TRUE (client.send (getRequest ("/items/1")));
    EXPECT_NE (client.receiveResponse(), "");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (client.receiveUntilClosed (5s), "");
    EXPECT_TRUE (client.closedByServer());
    EXPECT_LT (std::chrono::steady_clock::now() - start, 3s);
}

// A port another socket listens on makes start() throw before it reports a
// port, with a code that says so; the same server can then try another port.
TEST (HttpServer, ReportsAPortInUse)
{
    HttpServer first (loopbackConfig());
    addCommonRoutes (first);
    ServerThread running (first);

    struct Case
    {
        const char* name;
        std::string address;
        std::uint16_t port;
        std::errc code;
    };

    const Case cases[] = {
        { "same address", "127.0.0.1", running.port, std::errc::address_in_use },
        { "every interface", "", running.port, std::errc::address_in_use },
        { "not an address", "not-an-address", 0, std::errc::invalid_argument },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpServer second;
        second.config.address = c.address;
        second.config.port = c.port;
        bool reported = false;

        try
        {
            second.start ([&] (std::uint16_t) { reported = true; });
            ADD_FAILURE() << "start() returned";
        }
        catch (const std::system_error& e)
        {
            EXPECT_TRUE (e.code() == c.code) << e.code().message();
        }

        EXPECT_FALSE (reported);
        EXPECT_FALSE (second.isRunning());

        second.config.address = "127.0.0.1";
        second.config.port = 0;
        addCommonRoutes (second);
        ServerThread retry (second);
        EXPECT_NE (retry.port, running.port);

        httplib::Client client ("127.0.0.1", retry.port);
        auto result = client.Get ("/items/3");
        ASSERT_TRUE (result);
        EXPECT_EQ (result->body, "item 3");
    }
}

TEST (HttpServerThread, ReportsTheBoundPortOrZeroAndStops)
{
    HttpServer taken (loopbackConfig());
    addCommonRoutes (taken);
    HttpServerThread first;
    std::uint16_t seenOnServerThread = 0;
    const auto port = first.start (taken, "FirstServer", [&] (std::uint16_t p) { seenOnServerThread = p; });

    ASSERT_NE (port, 0);
    EXPECT_EQ (seenOnServerThread, port);
    EXPECT_TRUE (first.isRunning());
    EXPECT_THROW (first.start (taken, "Again"), std::logic_error);

    {
        httplib::Client client ("127.0.0.1", port);
        auto result = client.Get ("/items/4");
        ASSERT_TRUE (result);
        EXPECT_EQ (result->body, "item 4");
    }

    // A port already in use: 0, nothing left running, and the same object
    // starts again on a free port.
    HttpServer second;
    second.config.address = "127.0.0.1";
    second.config.port = port;
    addCommonRoutes (second);
    HttpServerThread retry;
    bool called = false;
    EXPECT_EQ (retry.start (second, "SecondServer", [&] (std::uint16_t) { called = true; }), 0);
    EXPECT_FALSE (called);
    EXPECT_FALSE (retry.isRunning());
    EXPECT_FALSE (second.isRunning());

    second.config.port = 0;
    const auto otherPort = retry.start (second, "SecondServer");
    ASSERT_NE (otherPort, 0);
    EXPECT_NE (otherPort, port);

    first.stop();
    EXPECT_FALSE (first.isRunning());
    EXPECT_FALSE (taken.isRunning());
    EXPECT_FALSE (httplib::Client ("127.0.0.1", port).Get ("/items/4"));

    retry.stop();
    EXPECT_FALSE (second.isRunning());
    retry.stop(); // nothing runs: no effect
}

// A server stopped otherwise than through its thread's stop() (the way a
// failure would end it) tells its owner so, on the server thread; a server
// stopped through stop() does not.
TEST (HttpServerThread, SaysWhenItsServerEndedWithoutBeingStopped)
{
    for (const bool throughThread : { false, true })
    {
        SCOPED_TRACE (throughThread ? "stopped through the thread" : "stopped elsewhere");
        HttpServer server (loopbackConfig());
        addCommonRoutes (server);
        HttpServerThread thread;
        std::atomic<int> ended { 0 };
        ASSERT_NE (thread.start (server, "Ending", {}, [&] { ++ended; }), 0);

        if (throughThread)
        {
            thread.stop();
            EXPECT_EQ (ended.load(), 0);
            continue;
        }

        server.stop();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ended.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (5ms);

        EXPECT_EQ (ended.load(), 1);
        thread.stop();
        EXPECT_EQ (ended.load(), 1);

        // It starts again.
        ASSERT_NE (thread.start (server, "Ending"), 0);
        thread.stop();
    }
}

// The bodies of all requests together stay within the server's budget: none
// is charged for the length it only announces; a body whose bytes stop gives
// way to one that arrives; when bodies that keep arriving do not fit
// together, a request is answered 503 and its connection closed.
TEST (HttpServer, BodiesHeldAtOnceStayWithinTheBudget)
{
    constexpr std::size_t budget = 1024 * 1024;
    auto config = loopbackConfig();
    config.maxConnections = 8;
    config.maxRequestSize = 4 * budget;
    config.maxBodyBytesHeld = budget;

    const auto postHead = [] (std::size_t length)
    { return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string (length) + "\r\n\r\n"; };

    {
        SCOPED_TRACE ("heads announcing 4 MiB each");
        HttpServer server (config);
        addCommonRoutes (server);
        ServerThread running (server);

        std::vector<std::unique_ptr<RawHttpClient>> heads;
        for (int i = 0; i < 6; ++i)
        {
            heads.push_back (std::make_unique<RawHttpClient> (running.port));
            ASSERT_TRUE (heads.back()->send (postHead (4 * budget) + "0123456789"));
        }

        // One 64 KiB block each at most.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.getBodyBytesHeld() < 6 * 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (5ms);
        EXPECT_GE (server.getBodyBytesHeld(), 6u * 10u);
        EXPECT_LE (server.getBodyBytesHeld(), 6u * 64u * 1024u);

        RawHttpClient upload (running.port);
        ASSERT_TRUE (upload.send (postHead (600 * 1024) + std::string (600 * 1024, 'u')));
        const auto response = upload.receiveResponse (5s);
        EXPECT_EQ (response.rfind ("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr (0, 100);
    }

    {
        SCOPED_TRACE ("a body that stopped, then one that arrives");
        HttpServer server (config);
        addCommonRoutes (server);
        ServerThread running (server);

        RawHttpClient stalled (running.port);
        ASSERT_TRUE (stalled.send (postHead (2 * budget) + std::string (900 * 1024, 's')));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.getBodyBytesHeld() < 900 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (5ms);
        ASSERT_GE (server.getBodyBytesHeld(), 900u * 1024u);

        // Once it has stopped for a moment, its room goes to a body that arrives.
        std::this_thread::sleep_for (1500ms);
        RawHttpClient upload (running.port);
        ASSERT_TRUE (upload.send (postHead (600 * 1024) + std::string (600 * 1024, 'u')));
        const auto response = upload.receiveResponse (5s);
        EXPECT_EQ (response.rfind ("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr (0, 100);
        EXPECT_EQ (stalled.receiveUntilClosed (5s), "");
        EXPECT_TRUE (stalled.closedByServer());
        EXPECT_LE (server.getPeakBodyBytesHeld(), budget);
    }

    {
        SCOPED_TRACE ("bodies that keep arriving and do not fit together");
        HttpServer server (config);
        addCommonRoutes (server);
        ServerThread running (server);

        // Each 700 KiB, sent in 32 KiB pieces every 20 ms (1.6 MB/s).
        constexpr std::size_t size = 700 * 1024;
        std::vector<std::string> answers (3);
        std::vector<std::thread> senders;

        for (std::size_t i = 0; i < answers.size(); ++i)
        {
            senders.emplace_back ([&, i]
            {
                RawHttpClient client (running.port);
                if (! client.send (postHead (size)))
                    return;

                for (std::size_t sent = 0; sent < size && ! client.hasSomethingToRead(); sent += 32 * 1024)
                {
                    if (! client.send (std::string (std::min<std::size_t> (32 * 1024, size - sent), 'p')))
                        break;
                    std::this_thread::sleep_for (20ms);
                }

                answers[i] = client.receiveResponse (10s);
            });
        }

        for (auto& sender : senders)
            sender.join();

        int ok = 0, refused = 0;
        for (const auto& answer : answers)
        {
            ok += answer.rfind ("HTTP/1.1 200 OK\r\n", 0) == 0 ? 1 : 0;
            refused += answer.rfind ("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 ? 1 : 0;
        }

        EXPECT_GE (ok, 1);
        EXPECT_GE (refused, 1);
        EXPECT_EQ (ok + refused, 3) << "each is answered";
        EXPECT_LE (server.getPeakBodyBytesHeld(), budget);

        // What was held is given back: a body that fits is taken again.
        RawHttpClient after (running.port);
        ASSERT_TRUE (after.send (postHead (size) + std::string (size, 'a')));
        EXPECT_EQ (after.receiveResponse (5s).rfind ("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
}

// Memory running out while one connection's body arrives answers that
// request 503 and closes its connection; another request in progress
// completes, and the server goes on serving.
TEST (HttpServer, MemoryRunningOutCostsOneConnection)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    const std::string body (300 * 1024, 'b');
    const auto head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n";

    RawHttpClient inProgress (running.port);
    ASSERT_TRUE (inProgress.send (head + body.substr (0, 1000)));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.getBodyBytesHeld() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (5ms);
    ASSERT_GT (server.getBodyBytesHeld(), 0u);

    HttpBodyBuffer::failNextAllocationForTesting();
    RawHttpClient failing (running.port);
    ASSERT_TRUE (failing.send (head + body));
    const auto refused = failing.receiveUntilClosed (5s);
    EXPECT_EQ (refused.rfind ("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    EXPECT_TRUE (failing.closedByServer());

    ASSERT_TRUE (inProgress.send (body.substr (1000)));
    const auto echoed = inProgress.receiveResponse (5s);
    ASSERT_GE (echoed.size(), body.size());
    EXPECT_TRUE (echoed.substr (echoed.size() - body.size()) == body);

    RawHttpClient next (running.port);
    ASSERT_TRUE (next.send (getRequest ("/items/5")));
    const auto response = next.receiveResponse (5s);
    ASSERT_GE (response.size(), 6u);
    EXPECT_EQ (response.substr (response.size() - 6), "item 5");
    EXPECT_TRUE (server.isRunning());
}

TEST (HttpServer, StopsFromAnotherThreadWithClientsConnected)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    RawHttpClient idle (running.port);
    ASSERT_TRUE (idle.send (getRequest ("/items/1")));
    EXPECT_NE (idle.receiveResponse(), "");

    RawHttpClient midRequest (running.port);
    ASSERT_TRUE (midRequest.send ("POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"));
    std::this_thread::sleep_for (50ms);

    std::thread stopper ([&] { EXPECT_TRUE (running.stop (2s)); });
    stopper.join();

    EXPECT_FALSE (server.isRunning());
    EXPECT_EQ (server.getPort(), 0);
    EXPECT_EQ (idle.receiveUntilClosed (2s), "");
    EXPECT_TRUE (idle.closedByServer());
    EXPECT_EQ (midRequest.receiveUntilClosed (2s), "");
    EXPECT_TRUE (midRequest.closedByServer());
}

TEST (HttpServer, StopBeforeServingEndsStart)
{
    HttpServer server (loopbackConfig());
    server.start ([&] (std::uint16_t port)
    {
        EXPECT_NE (port, 0);
        EXPECT_TRUE (server.isRunning());
        server.stop();
    });
    EXPECT_FALSE (server.isRunning());
}

namespace
{
// A server with an event stream that the test feeds from its own thread.
struct EventServer
{
    EventServer()
    {
        server.addRoute ("GET", "^/events$", [this] (const HttpRequest&, HttpResponse& response)
        {
            response.setHeader ("Content-Type", "text/event-stream");
            response.setHeader ("Cache-Control", "no-cache");
            streamReady.set_value (response.startStream());
        });

        server.addRoute ("GET", "^/ping$", [] (const HttpRequest&, HttpResponse& response)
        {
            response.setBody ("pong");
        });
    }

    HttpServer server { loopbackConfig() };
    std::promise<std::shared_ptr<HttpStream>> streamReady;
};
} // namespace

// Events of tens of megabytes, written from another thread, arrive whole and
// in order.
TEST (HttpServer, StreamsLargeServerSentEventsInOrder)
{
    EventServer events;
    ServerThread running (events.server);

    std::string received;
    std::string contentType;

    std::thread reader ([&]
    {
        httplib::Client client ("127.0.0.1", running.port);
        client.set_read_timeout (60, 0);
        auto result = client.Get ("/events", [&] (const httplib::Response& response)
                                  {
                                      contentType = response.get_header_value ("Content-Type");
                                      return true;
                                  },
                                  [&] (const char* data, std::size_t size)
                                  {
                                      received.append (data, size);
                                      return true;
                                  });
        EXPECT_TRUE (result);
    });

    auto future = events.streamReady.get_future();
    ASSERT_EQ (future.wait_for (10s), std::future_status::ready);
    const auto stream = future.get();

    // Other clients are served while the stream is open.
    httplib::Client other ("127.0.0.1", running.port);
    auto pong = other.Get ("/ping");
    ASSERT_TRUE (pong);
    EXPECT_EQ (pong->body, "pong");

    std::string big = "event: pictures\ndata: ";
    big += std::string (32 * 1024 * 1024, 'p');
    big += "\n\n";

    const std::string expected = "event: first\ndata: 1\n\n" + big + "event: last\ndata: 3\n\n";

    EXPECT_TRUE (stream->write ("event: first\ndata: 1\n\n"));
    EXPECT_TRUE (stream->write (std::make_shared<const std::string> (big)));
    EXPECT_TRUE (stream->write ("event: last\ndata: 3\n\n"));
    stream->close();
    EXPECT_FALSE (stream->write ("too late"));

    reader.join();
    EXPECT_EQ (contentType, "text/event-stream");
    EXPECT_EQ (received.size(), expected.size());
    EXPECT_TRUE (received == expected);
    EXPECT_EQ (stream->getPendingBytes(), 0u);
}

TEST (HttpServer, StreamClosesWhenTheClientLeaves)
{
    EventServer events;
    ServerThread running (events.server);

    auto client = std::make_unique<RawHttpClient> (running.port);
    ASSERT_TRUE (client->send (getRequest ("/events")));
    auto future = events.streamReady.get_future();
    ASSERT_EQ (future.wait_for (10s), std::future_status::ready);
    const auto stream = future.get();
    EXPECT_TRUE (stream->isOpen());

    client.reset();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (stream->isOpen() && std::chrono::steady_clock::now() < deadline)
    {
        stream->write ("data: ping\n\n");
        std::this_thread::sleep_for (10ms);
    }

    EXPECT_FALSE (stream->isOpen());
    EXPECT_FALSE (stream->write ("data: ping\n\n"));
}

// A handler that answers later, from another thread: the server serves other
// connections meanwhile, and the answer arrives framed like any other, with
// the server's own fields, on a connection that closes after it. An answer
// sent before the handler returned goes out too; one nobody waits for any
// more is refused.
TEST (HttpServer, AnswersGivenLaterLeaveTheServerFreeMeanwhile)
{
    auto config = loopbackConfig();
    config.answerHeaders.set ("Cache-Control", "no-store");
    HttpServer server (config);
    std::promise<std::shared_ptr<HttpDeferredAnswer>> waiting;

    server.addRoute ("GET", "^/later$", [&] (const HttpRequest&, HttpResponse& response)
    {
        waiting.set_value (response.defer());
    });

    server.addRoute ("GET", "^/at-once$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.defer()->send ([]
        {
            HttpResponse answer;
            answer.setBody ("sent before returning", "text/plain");
            return answer;
        }());
    });

    server.addRoute ("GET", "^/ping$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setBody ("pong");
    });

    ServerThread running (server);

    RawHttpClient waitingClient (running.port);
    ASSERT_TRUE (waitingClient.send (getRequest ("/later") + getRequest ("/ping")));
    auto future = waiting.get_future();
    ASSERT_EQ (future.wait_for (10s), std::future_status::ready);
    const auto answer = future.get();
    EXPECT_TRUE (answer->isWaiting());

    // Another client is served while the answer waits.
    httplib::Client other ("127.0.0.1", running.port);
    const auto pong = other.Get ("/ping");
    ASSERT_TRUE (pong);
    EXPECT_EQ (pong->body, "pong");
    EXPECT_EQ (waitingClient.receiveResponse (200ms), "") << "nothing goes out before the answer";

    std::thread later ([answer]
    {
        HttpResponse response;
        response.setStatus (201);
        response.setBody ("made", "text/plain");
        EXPECT_TRUE (answer->send (std::move (response)));
    });
    later.join();

    EXPECT_EQ (waitingClient.receiveUntilClosed (10s),
               "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: 4\r\n"
               "Connection: close\r\n\r\nmade")
        << "the pipelined request after it is left for the client to send again";
    EXPECT_FALSE (answer->isWaiting());
    EXPECT_FALSE (answer->send (HttpResponse())) << "one answer only";

    const auto early = other.Get ("/at-once");
    ASSERT_TRUE (early);
    EXPECT_EQ (early->body, "sent before returning");
}

TEST (HttpServer, AnAnswerGivenLaterGoesNowhereOnceTheClientLeftOrTheServerStopped)
{
    HttpServer server (loopbackConfig());
    std::mutex lock;
    std::vector<std::shared_ptr<HttpDeferredAnswer>> answers;

    server.addRoute ("GET", "^/later$", [&] (const HttpRequest&, HttpResponse& response)
    {
        const std::lock_guard<std::mutex> guard (lock);
        answers.push_back (response.defer());
    });

    ServerThread running (server);
    const auto asked = [&] (std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;

        while (std::chrono::steady_clock::now() < deadline)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);

                if (answers.size() >= count)
                    return true;
            }

            std::this_thread::sleep_for (5ms);
        }

        return false;
    };

    auto leaving = std::make_unique<RawHttpClient> (running.port);
    ASSERT_TRUE (leaving->send (getRequest ("/later")));
    ASSERT_TRUE (asked (1));
    leaving.reset();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (answers[0]->isWaiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (5ms);

    EXPECT_FALSE (answers[0]->isWaiting()) << "the client went away";
    EXPECT_FALSE (answers[0]->send (HttpResponse()));

    RawHttpClient staying (running.port);
    ASSERT_TRUE (staying.send (getRequest ("/later")));
    ASSERT_TRUE (asked (2));
    EXPECT_TRUE (running.stop()) << "a waiting answer does not hold the server";
    EXPECT_FALSE (answers[1]->isWaiting());
    EXPECT_FALSE (answers[1]->send (HttpResponse()));
}

namespace
{
// The socket inodes of this process's TCP sockets whose local port is `port`.
std::set<std::string> socketInodesOnPort (std::uint16_t port)
{
    std::set<std::string> inodes;
    for (const auto* table : { "/proc/self/net/tcp", "/proc/self/net/tcp6" })
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line);
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (std::stoul (local.substr (local.rfind (':') + 1), nullptr, 16) == port)
                inodes.insert (inode);
        }
    }
    return inodes;
}
} // namespace

TEST (HttpServer, ProcessesStartedMeanwhileInheritNoSocket)
{
    HttpServer server (loopbackConfig());
    addCommonRoutes (server);
    ServerThread running (server);

    // One connection accepted and kept alive, beside the listening socket.
    RawHttpClient client (running.port);
    ASSERT_TRUE (client.send (getRequest ("/items/1")));
    ASSERT_EQ (client.receiveResponse().rfind ("HTTP/1.1 200", 0), 0u);

    const auto inodes = socketInodesOnPort (running.port);
    ASSERT_GE (inodes.size(), 2u) << "the listening and the accepted socket";

    // A child started without closing anything (the framework's ChildProcess
    // closes every descriptor above stderr in its child) lists what it inherited.
    std::string listing;
    {
        auto* child = ::popen ("ls -l /proc/self/fd", "r");
        ASSERT_NE (child, nullptr);
        char buffer[4096];
        for (std::size_t got; (got = std::fread (buffer, 1, sizeof (buffer), child)) > 0;)
            listing.append (buffer, got);
        ::pclose (child);
    }
    ASSERT_NE (listing.find ("fd"), std::string::npos) << listing;

    for (const auto& inode : inodes)
        EXPECT_EQ (listing.find ("socket:[" + inode + "]"), std::string::npos) << "inherited socket " << inode << ":\n" << listing;
}
