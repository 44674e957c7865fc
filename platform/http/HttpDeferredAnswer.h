#pragma once

#include "platform/http/HttpOutput.h"

#include <memory>
#include <mutex>

class HttpResponse;

// The answer to one request, given later and from any thread: a handler that
// must wait for something (another thread's work, say) takes one from
// HttpResponse::defer() and returns at once, so the server goes on serving
// its other connections meanwhile. The connection reads nothing more until
// the answer is sent, and closes after it. Answers that never come end with
// the connection (the client goes away, or the server stops).
class HttpDeferredAnswer : public std::enable_shared_from_this<HttpDeferredAnswer>
{
public:
    HttpDeferredAnswer();
    ~HttpDeferredAnswer();

    // Sends the response, framed as the server frames any answer. A response
    // that would stream or be deferred again is answered 500 instead. False
    // (nothing sent) when the client is gone, the server stopped, or an
    // answer was sent already.
    bool send (HttpResponse response);

    // Whether a client still waits for the answer.
    bool isWaiting() const;

    // The server's side: what frames and sends the answer.
    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void sendDeferredAnswer (HttpResponse& response) = 0;
    };

    // Server thread: connects the answer once its handler returned; one sent
    // before then goes out now.
    void attach (Sink& sink, HttpOutput& output);

    // Server thread: the connection is going away; the answer goes nowhere.
    void detach();

private:
    void deliver (const std::shared_ptr<HttpResponse>& response);

    mutable std::mutex lock;
    bool open = true;
    bool sent = false;
    Sink* sink = nullptr;
    HttpOutput* output = nullptr;
    std::shared_ptr<HttpResponse> early; // sent before the handler returned
};
