#include <gtest/gtest.h>

#include "platform/net/HttpFetch.h"
#include "support/FakeWebService.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using veltrix::test::FakeWebService;
using Outcome = HttpFetchResult::Outcome;
using namespace std::chrono_literals;

namespace
{
using Clock = std::chrono::steady_clock;

long long msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

// A listening socket on 127.0.0.1 that nobody accepts from: connections
// complete in the kernel, and the request then waits for an answer that never
// comes. With `fillBacklog`, the queue of waiting connections is filled first,
// so a further connection attempt is not answered at all.
struct SilentListener
{
    explicit SilentListener (bool fillBacklog)
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (fd, 0);
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);

        if (fillBacklog)
            for (int i = 0; i < 8 && ! connectionIsRefusedInTime (address); ++i) {}
    }

    ~SilentListener()
    {
        for (auto client : fillers)
            ::close (client);
        ::close (fd);
    }

    // Connects one more client; true when its handshake did not complete
    // within 200 ms, that is, the queue is full.
    bool connectionIsRefusedInTime (const sockaddr_in& address)
    {
        const int client = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back (client);
        ::connect (client, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
        fd_set writable;
        FD_ZERO (&writable);
        FD_SET (client, &writable);
        timeval wait { 0, 200000 };
        return ::select (client + 1, nullptr, &writable, nullptr, &wait) == 0;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string (port) + "/"; }

    int fd = -1;
    int port = 0;
    std::vector<int> fillers;
};

HttpFetchRequest requestFor (const std::string& url, std::chrono::milliseconds timeout = 20000ms)
{
    HttpFetchRequest request;
    request.url = url;
    request.connectTimeout = timeout;
    request.stallTime = timeout;
    request.maxDuration = 2 * timeout;
    return request;
}

// A chunked answer whose body comes in pieces of `piece` bytes every 50 ms
// (while `serving`), `count` pieces in all (for ever when negative), and after
// `stallAfter` pieces no more (for ever when negative).
void dripAnswer (FakeWebService& service, const std::string& target, std::atomic<bool>& serving,
                 std::size_t piece, int count, int stallAfter = -1)
{
    service.on ("GET", target, [&serving, piece, count, stallAfter] (const httplib::Request&, httplib::Response& response)
    {
        auto sent = std::make_shared<int> (0);
        response.set_chunked_content_provider ("application/octet-stream", [&serving, piece, count, stallAfter, sent] (std::size_t, httplib::DataSink& sink)
        {
            std::this_thread::sleep_for (50ms);
            if (stallAfter >= 0 && *sent >= stallAfter)
            {
                while (serving)
                    std::this_thread::sleep_for (20ms);
                return false;
            }
            if (count >= 0 && *sent >= count)
            {
                sink.done();
                return true;
            }
            ++*sent;
            return serving.load() && sink.write (std::string (piece, 'd').data(), piece);
        });
    });
}
} // namespace

// Every way a peer can hold a request up ends at its limit, never before it
// and not long after: a connection that is not answered at the connect
// time-out, a connected peer that sends nothing (or too little) at the stall
// time, one that keeps sending at the overall limit. And a request asked to
// stop gives way at once, whatever it is waiting for.
TEST (HttpFetch, EndsAtItsLimitOrWhenAskedToStop)
{
    std::atomic<bool> serving { true };   // outlives the service, whose handlers read it
    FakeWebService service;
    dripAnswer (service, "/drip", serving, 10, -1);   // 200 B/s: slow, but above the stall rate
    service.on ("GET", "/late", [&serving] (const httplib::Request&, httplib::Response& response)
    {
        for (int i = 0; i < 200 && serving; ++i)
            std::this_thread::sleep_for (50ms);
        response.set_content ("{}", "application/json");
    });

    SilentListener silent (false);
    SilentListener blackHole (true);

    // Limits of 400 ms: connecting, stalling; 800 ms in all.
    const struct { const char* name; std::string url; Outcome outcome; long long endsAfterMs; } peers[] = {
        { "accepts and never answers", silent.url(), Outcome::stalled, 400 },
        { "does not accept the connection", blackHole.url(), Outcome::timedOut, 400 },
        { "answers after 10 s", service.baseUrl() + "/late", Outcome::stalled, 400 },
        { "drips the body for ever", service.baseUrl() + "/drip", Outcome::timedOut, 800 },
    };

    for (const auto& peer : peers)
    {
        SCOPED_TRACE (peer.name);

        const auto start = Clock::now();
        const auto ended = fetchHttp (requestFor (peer.url, 400ms));
        const auto took = msSince (start);
        EXPECT_EQ (ended.outcome, peer.outcome);
        EXPECT_EQ (ended.statusCode, 0);
        EXPECT_TRUE (ended.body.empty());
        EXPECT_GE (took, peer.endsAfterMs - 10);
        EXPECT_LT (took, peer.endsAfterMs + 2000);

        std::atomic<bool> stop { false };
        std::thread stopper ([&stop] { std::this_thread::sleep_for (300ms); stop = true; });
        const auto stopStart = Clock::now();
        const auto cancelled = fetchHttp (requestFor (peer.url), [&stop] { return stop.load(); });
        const auto stopTook = msSince (stopStart);
        stopper.join();
        EXPECT_EQ (cancelled.outcome, Outcome::cancelled);
        EXPECT_GE (stopTook, 290);
        EXPECT_LT (stopTook, 3000);
    }

    // Asked to stop before it starts: nothing is sent.
    service.forget();
    const auto never = fetchHttp (requestFor (service.baseUrl() + "/late"), [] { return true; });
    EXPECT_EQ (never.outcome, Outcome::cancelled);
    EXPECT_TRUE (service.received().empty());

    serving = false;
}

// A slow answer that keeps coming is read whole however long it takes; one
// that stops coming, or comes slower than the stall rate, ends one stall time
// after it last made progress. Each limit counts from its own phase: the
// stall time from the connection, not from the start of the request.
TEST (HttpFetch, TellsAStalledTransferFromASlowOne)
{
    std::atomic<bool> serving { true };
    FakeWebService service;
    dripAnswer (service, "/slow", serving, 100, 40);        // 2,000 B/s for 2 s
    dripAnswer (service, "/stops", serving, 100, -1, 10);   // 2,000 B/s for 0.5 s, then nothing
    dripAnswer (service, "/trickle", serving, 5, -1);       // 100 B/s

    const auto request = [&service] (const std::string& target)
    {
        HttpFetchRequest r;
        r.url = service.baseUrl() + target;
        r.connectTimeout = 5000ms;
        r.stallTime = 500ms;
        r.stallBytesPerSecond = 1000;
        r.maxDuration = 20000ms;
        return r;
    };

    auto start = Clock::now();
    const auto slow = fetchHttp (request ("/slow"));
    EXPECT_EQ (slow.outcome, Outcome::answered);
    EXPECT_EQ (slow.body, std::string (4000, 'd'));
    EXPECT_GE (msSince (start), 1900) << "ended before the peer had sent it all";

    start = Clock::now();
    const auto stops = fetchHttp (request ("/stops"));
    EXPECT_EQ (stops.outcome, Outcome::stalled);
    EXPECT_GE (msSince (start), 900);    // half a second of progress, then the stall time
    EXPECT_LT (msSince (start), 2500);

    start = Clock::now();
    const auto trickle = fetchHttp (request ("/trickle"));
    EXPECT_EQ (trickle.outcome, Outcome::stalled);
    EXPECT_GE (msSince (start), 490);
    EXPECT_LT (msSince (start), 2000);

    // The overall limit ends even a transfer that keeps moving.
    auto capped = request ("/slow");
    capped.maxDuration = 700ms;
    start = Clock::now();
    EXPECT_EQ (fetchHttp (capped).outcome, Outcome::timedOut);
    EXPECT_GE (msSince (start), 690);
    EXPECT_LT (msSince (start), 2500);

    // A connected peer that sends nothing: the stall time, though connecting may take longer.
    SilentListener silent (false);
    auto quiet = request ("/");
    quiet.url = silent.url();
    start = Clock::now();
    EXPECT_EQ (fetchHttp (quiet).outcome, Outcome::stalled);
    EXPECT_LT (msSince (start), 2500);

    // A connection that is never answered: the connect time-out, though the stall time is longer.
    SilentListener blackHole (true);
    auto unanswered = request ("/");
    unanswered.url = blackHole.url();
    unanswered.connectTimeout = 300ms;
    unanswered.stallTime = 10000ms;
    start = Clock::now();
    EXPECT_EQ (fetchHttp (unanswered).outcome, Outcome::timedOut);
    EXPECT_GE (msSince (start), 290);
    EXPECT_LT (msSince (start), 2500);

    serving = false;
}

TEST (HttpFetch, ReadsWholeAnswersOfAnyStatusAndRefusesWhatItMustNotFetch)
{
    FakeWebService service;
    const std::string big (3 * 1024 * 1024 + 17, 'b');
    service.answer ("GET", "/big", 200, big, "application/octet-stream");
    service.answer ("GET", "/missing", 404, "<html>gone</html>", "text/html");
    service.on ("GET", "/to-file", [] (const httplib::Request&, httplib::Response& response)
    {
        response.set_redirect ("file:///etc/hostname");
    });
    service.on ("GET", "/headers", [] (const httplib::Request& request, httplib::Response& response)
    {
        response.set_header ("X-Twice", "a");
        response.headers.emplace ("X-Twice", "b");
        response.set_content (request.get_header_value ("X-Value"), "text/plain");
    });
    service.on ("PUT", "/echo", [] (const httplib::Request& request, httplib::Response& response)
    {
        response.status = 201;
        response.set_content (request.method + ":" + request.body, "text/plain");
    });

    const auto whole = fetchHttp (requestFor (service.baseUrl() + "/big"));
    EXPECT_EQ (whole.outcome, Outcome::answered);
    EXPECT_EQ (whole.statusCode, 200);
    EXPECT_EQ (whole.body, big);

    const auto missing = fetchHttp (requestFor (service.baseUrl() + "/missing"));
    EXPECT_EQ (missing.outcome, Outcome::answered);
    EXPECT_EQ (missing.statusCode, 404);
    EXPECT_EQ (missing.body, "<html>gone</html>");

    auto withHeaders = requestFor (service.baseUrl() + "/headers");
    withHeaders.headers.set ("X-Value", "v 1");
    withHeaders.headers.set ("X-Broken", "a\r\nX-Injected: 1");
    const auto headers = fetchHttp (withHeaders);
    EXPECT_EQ (headers.body, "v 1");
    EXPECT_EQ (headers.headers["X-Twice"], "a,b");
    EXPECT_EQ (service.received().back().header ("X-Injected"), "<absent>");
    EXPECT_EQ (service.received().back().header ("X-Broken"), "<absent>");

    auto put = requestFor (service.baseUrl() + "/echo");
    put.method = "PUT";
    put.body = "{\"a\":1}";
    const auto echoed = fetchHttp (put);
    EXPECT_EQ (echoed.statusCode, 201);
    EXPECT_EQ (echoed.body, "PUT:{\"a\":1}");

    // Bodies over the cap, announced or not.
    auto capped = requestFor (service.baseUrl() + "/big");
    capped.maxBodyBytes = big.size() - 1;
    EXPECT_EQ (fetchHttp (capped).outcome, Outcome::tooLarge);
    capped.maxBodyBytes = big.size();
    EXPECT_EQ (fetchHttp (capped).outcome, Outcome::answered);

    // Only http and https, redirects included.
    for (const auto* url : { "file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/" })
    {
        SCOPED_TRACE (url);
        const auto refused = fetchHttp (requestFor (url));
        EXPECT_EQ (refused.outcome, Outcome::failed);
        EXPECT_TRUE (refused.body.empty());
    }
    const auto redirected = fetchHttp (requestFor (service.baseUrl() + "/to-file"));
    EXPECT_EQ (redirected.outcome, Outcome::failed);
    EXPECT_TRUE (redirected.body.empty());
}

TEST (HttpFetch, APeerThatResetsMidBodyGivesNoAnswer)
{
    // Announces 1,000 bytes, sends 10, then resets the connection.
    const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 4), 0);
    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);

    std::thread peer ([listener]
    {
        const int client = ::accept (listener, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[4096];
        (void) ::recv (client, buffer, sizeof (buffer), 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
        (void) ::send (client, head.data(), head.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for (100ms);
        linger reset { 1, 0 };
        ::setsockopt (client, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
        ::close (client);
    });

    const auto result = fetchHttp (requestFor ("http://127.0.0.1:" + std::to_string (ntohs (address.sin_port)) + "/"));
    peer.join();
    ::close (listener);

    EXPECT_EQ (result.outcome, Outcome::failed);
    EXPECT_EQ (result.statusCode, 0);
    EXPECT_TRUE (result.body.empty());
}
