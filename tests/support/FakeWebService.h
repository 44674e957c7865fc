#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrix::test
{
// One request as the fake service received it.
struct ReceivedRequest
{
    std::string method;
    std::string target;    // the address as sent, percent-encoding kept
    httplib::Headers headers;
    std::string body;

    bool hasHeader (const std::string& name) const { return headers.find (name) != headers.end(); }
    std::string header (const std::string& name) const
    {
        const auto it = headers.find (name);
        return it == headers.end() ? std::string ("<absent>") : it->second;
    }
};

// The web service, faked: a real HTTP server on 127.0.0.1 (a free port) that
// answers each method and address (as sent, percent-encoding kept) as the test
// says, 404 otherwise, and keeps every request it received.
class FakeWebService
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    FakeWebService();
    ~FakeWebService();

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const { return boundPort; }

    void on (const std::string& method, const std::string& target, Handler handler);
    void answer (const std::string& method, const std::string& target, int status, std::string body,
                 std::string contentType = "application/json");

    std::vector<ReceivedRequest> received() const;
    std::vector<ReceivedRequest> received (const std::string& method, const std::string& target) const;
    void forget();

    // Waits (running the message loop) until this many requests for the address arrived.
    bool waitFor (const std::string& method, const std::string& target, std::size_t count = 1, int timeoutMs = 20000) const;

private:
    void handle (const httplib::Request& request, httplib::Response& response);

    httplib::Server server;
    int boundPort = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::string, Handler> handlers;
    std::vector<ReceivedRequest> requests;
};

// A loopback port that was free a moment ago and on which nothing listens: a
// web service that does not answer.
int closedPort();

// Points the plug-in at a web service (VELTRIX_WEB_SERVICE_BASE) while it lives.
struct ScopedWebServiceBase
{
    explicit ScopedWebServiceBase (const std::string& base);
    ~ScopedWebServiceBase();

    std::optional<std::string> previous;
};
} // namespace veltrix::test
