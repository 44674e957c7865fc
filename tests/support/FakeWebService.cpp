#include "support/FakeWebService.h"

#include <chrono>
#include <thread>

#include "support/TestHome.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace veltrix::test
{
FakeWebService::FakeWebService()
{
    // Every verb is registered with the pattern ".*", so routing happens in handle by exact target
    // string rather than by httplib patterns.
    const auto route = [this] (const httplib::Request& request, httplib::Response& response) { handle (request, response); };
    server.Get (".*", route);
    server.Post (".*", route);
    server.Put (".*", route);
    server.Delete (".*", route);

    // The port is bound before the thread starts, so baseUrl is usable as soon as the constructor
    // returns.
    boundPort = server.bind_to_any_port ("127.0.0.1");
    thread = std::thread ([this] { server.listen_after_bind(); });
}

FakeWebService::~FakeWebService()
{
    // stop() does nothing until the server's thread has begun listening: a
    // service that ends right after it starts would otherwise wait in accept()
    // for ever.
    for (int waited = 0; ! server.is_running() && waited < 30000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    server.stop();
    if (thread.joinable())
        thread.join();
}

std::string FakeWebService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

void FakeWebService::on (const std::string& method, const std::string& target, Handler handler)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The key keeps the query as sent, e.g. "GET /me?x=1"; registering the same key again replaces
    // the earlier handler.
    handlers[method + " " + target] = std::move (handler);
}

void FakeWebService::answer (const std::string& method, const std::string& target, int status, std::string body,
                             std::string contentType)
{
    // The lambda captures by value because it outlives this call's arguments.
    on (method, target, [status, body, contentType] (const httplib::Request&, httplib::Response& response)
    {
        response.status = status;
        response.set_content (body, contentType.c_str());
    });
}

void FakeWebService::handle (const httplib::Request& request, httplib::Response& response)
{
    // The handler is copied out under the lock and called after the lock is released, so a handler
    // may itself call on or received without deadlocking on the non-recursive mutex.
    Handler handler;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The request is recorded before the lookup, so requests that end in a 404 are kept too.
        requests.push_back ({ request.method, request.target, request.headers, request.body });
        const auto it = handlers.find (request.method + " " + request.target);
        if (it != handlers.end())
            handler = it->second;
    }

    if (handler)
    {
        handler (request, response);
        return;
    }

    response.status = 404;
    response.set_content ("{\"error\":\"not found\"}", "application/json");
}

std::vector<ReceivedRequest> FakeWebService::received() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests;
}

std::vector<ReceivedRequest> FakeWebService::received (const std::string& method, const std::string& target) const
{
    std::vector<ReceivedRequest> matching;
    // Filters a copy taken under the lock, so the loop runs without holding it.
    for (auto& r : received())
        if (r.method == method && r.target == target)
            matching.push_back (r);
    return matching;
}

void FakeWebService::forget()
{
    const std::lock_guard<std::mutex> guard (lock);
    requests.clear();
}

bool FakeWebService::waitFor (const std::string& method, const std::string& target, std::size_t count, int timeoutMs) const
{
    // Each check calls received, which takes the lock and copies the whole list.
    return runMessageLoopUntil ([&] { return received (method, target).size() >= count; }, timeoutMs);
}

ScopedWebServiceBase::ScopedWebServiceBase (const std::string& base)
{
    // Keeps the earlier value so the destructor can put it back; if there was none, the variable
    // is unset instead.
    if (const char* earlier = std::getenv ("VELTRIX_WEB_SERVICE_BASE"))
        previous = earlier;
    ::setenv ("VELTRIX_WEB_SERVICE_BASE", base.c_str(), 1);
}

ScopedWebServiceBase::~ScopedWebServiceBase()
{
    if (previous.has_value())
        ::setenv ("VELTRIX_WEB_SERVICE_BASE", previous->c_str(), 1);
    else
        ::unsetenv ("VELTRIX_WEB_SERVICE_BASE");
}
// Binds a listener to port 0 so the system picks a free port, reads that port, then closes the
// socket so nothing listens there.
int closedPort()
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const int port = socket.getBoundPort();
    socket.close();
    return port;
}
} // namespace veltrix::test
