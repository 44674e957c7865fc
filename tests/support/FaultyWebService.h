#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrix::test
{
// How the faulty service treats a request it has read.
struct ServiceFault
{
    enum class Kind
    {
        none,           // answers at once
        hang,           // reads the request, never answers
        late,           // answers after `delayMs`
        drip,           // sends the head, then the body padded to `bodyBytes` at `bytesPerSecond`
        resetMidBody    // sends the head and half the body, then resets the connection
    };

    Kind kind = Kind::none;
    int delayMs = 0;
    int bytesPerSecond = 0;
    std::size_t bodyBytes = 0;

    static ServiceFault answered() { return {}; }
    static ServiceFault hanging() { return { Kind::hang }; }
    static ServiceFault lateBy (int ms) { return { Kind::late, ms }; }
    static ServiceFault dripping (int bytesPerSecond, std::size_t bodyBytes) { return { Kind::drip, 0, bytesPerSecond, bodyBytes }; }
    static ServiceFault resetMidBody (std::size_t bodyBytes) { return { Kind::resetMidBody, 0, 0, bodyBytes }; }
};

// A web service that misbehaves on purpose: real sockets on 127.0.0.1 (a free
// port), one thread per connection. Each address (its path, without the query)
// answers what `answer` gave it, 404 otherwise, in the way of the fault given
// for it, or of the fault for every address. Answers close their connection.
//
// Destroying it stops everything it started within a bounded time, also while
// clients are connected or waiting for an answer: every wait of its threads
// ends early when it stops, and its threads are joined.
class FaultyWebService
{
public:
    explicit FaultyWebService (ServiceFault everyAddress = {});
    ~FaultyWebService();

    FaultyWebService (const FaultyWebService&) = delete;
    FaultyWebService& operator= (const FaultyWebService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const { return boundPort; }

    void answer (const std::string& path, int status, std::string body, std::string contentType = "application/json");
    void fault (const std::string& path, ServiceFault fault);

    // The paths of the requests read so far, in order.
    std::vector<std::string> receivedPaths() const;
    std::size_t requestsFor (const std::string& path) const;

    // Waits (without a message loop) until this many requests for the path were read.
    bool waitForRequests (const std::string& path, std::size_t count, int timeoutMs) const;

    // Answers for the path that went out whole (the client read to the end,
    // or at least stayed until all was sent), and those cut short because the
    // client went away (or the service stopped) part way.
    std::size_t answersSentWhole (const std::string& path) const;
    std::size_t answersCutShort (const std::string& path) const;

private:
    struct Route
    {
        int status = 404;
        std::string body = "{}";
        std::string contentType = "application/json";
    };

    void acceptConnections();
    void serve (int connection);
    bool readRequestHead (int connection, std::string& head);
    bool sendAll (int connection, const std::string& bytes);
    bool sendPaced (int connection, const std::string& bytes, int bytesPerSecond);
    bool pause (int ms);   // for ever when negative; false when the service stops first
    bool waitUntilReadable (int fd, int ms);

    int listener = -1;
    int stopEvent = -1;   // an eventfd, readable once the service stops
    int boundPort = 0;
    ServiceFault defaultFault;

    mutable std::mutex lock;
    mutable std::condition_variable requestArrived;
    std::map<std::string, Route> routes;
    std::map<std::string, ServiceFault> faults;
    std::vector<std::string> paths;
    std::map<std::string, std::size_t> sentWhole, cutShort;
    std::vector<std::thread> connections;

    std::thread acceptor;
};
} // namespace veltrix::test
