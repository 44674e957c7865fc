// What the HTTP server kit adds to an upload of an 8 MB JSON body over
// loopback: the round trip seen by the client minus the handler's own time,
// against a handler of about 100 ms and against one that does nothing.

#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsBetween (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli> (b - a).count();
}

// One POST over a fresh connection (closed by the server after the reply);
// answers the whole reply, empty on failure.
std::string post (std::uint16_t port, const std::string& request)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return {};
    }

    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    for (std::size_t sent = 0; sent < request.size();)
    {
        const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t> (n);
    }

    std::string reply;
    char chunk[4096];

    for (;;)
    {
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n <= 0)
            break;
        reply.append (chunk, static_cast<std::size_t> (n)); // until the server closes
    }

    ::close (fd);
    return reply;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main()
{
    // A body like a picture upload: a JSON object around a long Base64 text.
    std::string body = R"({"id":"bench-picture","description":null,"picture":{"dataUrl":"data:image/jpeg;base64,)";
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (body.size() < 8 * 1024 * 1024)
        body += alphabet;
    body += R"("}})";

    const std::string request = "POST /picture HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                                "Connection: close\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;

    std::atomic<int> handlerMilliseconds { 0 };
    std::atomic<double> lastHandlerTime { 0 };

    HttpServer server;
    server.config.address = "127.0.0.1";

    server.addRoute ("POST", "^/picture$", [&] (const HttpRequest& request, HttpResponse& response)
    {
        const auto start = Clock::now();
        const auto work = std::chrono::milliseconds (handlerMilliseconds.load());

        // Stands in for decoding and storing the picture: touches the body
        // and keeps the thread busy for the handler's time.
        std::size_t sum = 0;
        do
        {
            for (std::size_t i = 0; i < request.body.size(); i += 4096)
                sum += static_cast<unsigned char> (request.body[i]);
        } while (Clock::now() - start < work);

        response.setBody (sum == 0 ? "??" : "OK");
        lastHandlerTime = millisecondsBetween (start, Clock::now());
    });

    std::promise<std::uint16_t> bound;
    std::thread thread ([&] { server.start ([&] (std::uint16_t port) { bound.set_value (port); }); });
    const auto port = bound.get_future().get();

    std::printf ("HTTP upload of %.1f MB JSON over loopback (median of 9, fresh connection each)\n",
                 static_cast<double> (body.size()) / (1024.0 * 1024.0));

    for (const int handlerTime : { 0, 100 })
    {
        handlerMilliseconds = handlerTime;
        std::vector<double> overheads, totals, shares;

        for (int round = 0; round < 10; ++round)
        {
            const auto start = Clock::now();
            const auto reply = post (port, request);
            const auto total = millisecondsBetween (start, Clock::now());

            if (reply.rfind ("HTTP/1.1 200 ", 0) != 0 || reply.size() < 2 || reply.compare (reply.size() - 2, 2, "OK") != 0)
            {
                std::printf ("request failed: %s\n", reply.substr (0, reply.find ("\r\n")).c_str());
                overheads.clear();
                break;
            }

            if (round == 0)
                continue; // warm-up

            // This round's own handler time, against this round's overhead.
            const auto handler = lastHandlerTime.load();
            const auto overhead = total - handler;
            totals.push_back (total);
            overheads.push_back (overhead);

            if (handlerTime > 0)
                shares.push_back (100.0 * overhead / handler);
        }

        if (overheads.empty())
            continue;

        std::printf ("  handler ~%3d ms: round trip %7.2f ms, HTTP layer %6.2f ms", handlerTime, median (totals), median (overheads));

        if (! shares.empty())
            std::printf (" (%.1f %% of the handler's time, median of the rounds' own shares)", median (shares));

        std::printf ("\n");
    }

    server.stop();
    thread.join();
    return 0;
}
