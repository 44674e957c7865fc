#pragma once

#include "platform/http/HttpDeferredAnswer.h"
#include "platform/http/HttpOutput.h"
#include "platform/http/HttpRequestParser.h"
#include "platform/http/HttpRouter.h"
#include "platform/http/HttpStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The server side of one HTTP/1.1 connection, free of sockets and timers: the
// bytes the client sent go in, requests are parsed, routed and answered, and
// the answers go out through an HttpOutput. A live connection drives it from
// its socket; tests and the fuzzer drive it from memory.
//
// One request is answered per receive() call, so a caller can hold back the
// next pipelined request until the previous answer has left (no unbounded
// queue of answers). Errors in a request are answered (400, 413, 414, 431,
// or 503 when memory runs out) and end the connection; so does a handler
// that throws (500).
class HttpSession : private HttpStream::Sink, private HttpDeferredAnswer::Sink
{
public:
    enum class Phase
    {
        waitingForRequest, // nothing of the next request received yet
        readingHead,       // some of a request line or header received
        readingBody,       // header complete, body arriving
        streaming,         // a streamed or deferred response is open; input is ignored
        closed             // no more input is taken; output may still be draining
    };

    // The budget, when given, is charged with the bodies held (see
    // HttpBodyBudget) and must outlive the session.
    HttpSession (const HttpRouter& router, const HttpRequestParser::Limits& limits, HttpOutput& output,
                 std::string remoteAddress, std::uint16_t remotePort, HttpBodyBudget* budget = nullptr);

    // Header fields every answer of this session carries (see HttpServerConfig).
    void setAnswerHeaders (HttpHeaders fields) { answerHeaders = std::move (fields); }
    ~HttpSession() override;

    HttpSession (const HttpSession&) = delete;
    HttpSession& operator= (const HttpSession&) = delete;

    // Takes bytes received from the client; returns how many were used. Stops
    // after answering one request; give the rest again later. In the streaming
    // and closed phases every byte is used and dropped.
    std::size_t receive (const char* data, std::size_t size);

    // The client will send nothing more: an open stream ends, the connection
    // closes once its output has drained.
    void receiveEnd();

    // The connection is going away (error, time-out, server stop); what its
    // request held is let go of at once.
    void abandon();

    // The request being received is refused for want of memory: answered 503,
    // its body let go of, the connection closed once the answer has left.
    void refuseForMemory();

    Phase getPhase() const;

    // Requests answered so far.
    std::size_t getAnsweredCount() const { return answered; }

    // Bytes held for the request being received.
    std::size_t getBufferedBytes() const { return parser.getBufferedBytes(); }

    // Body bytes held (see HttpBodyBudget).
    std::size_t getBodyBytesHeld() const { return parser.getBodyBytesHeld(); }

    // Of `count` more bytes received, how many might need memory not held yet.
    std::size_t bodyBytesWanting (std::size_t count) const { return parser.bodyBytesWanting (count); }

    // Whether a request of this connection has passed the router's guard: a
    // client the server knows. Always false when the router has no guard (any
    // client may send a request that gets routed, a 404 included).
    bool hasBeenAdmitted() const { return admitted; }

private:
    void answer (HttpRequest request);
    void answerError (int status, const std::string& detail);
    void addAnswerHeaders (HttpResponse& response) const;
    bool refuseHeadIfGuarded();
    void close();

    void sendStreamBytes (const HttpBytes& bytes) override;
    void endStream() override;
    void sendDeferredAnswer (HttpResponse& response) override;

    const HttpRouter& router;
    HttpOutput& output;
    HttpRequestParser parser;
    std::string remoteAddress;
    std::uint16_t remotePort;
    HttpHeaders answerHeaders;
    std::size_t answered = 0;
    bool closed = false;
    bool headChecked = false; // the guard has seen the head of the request being received
    bool admitted = false;
    std::shared_ptr<HttpStream> stream;
    bool streamChunked = false;
    std::shared_ptr<HttpDeferredAnswer> deferred; // the answer awaited
    bool deferredForHead = false;
    bool deferredClientKeepsAlive = false;
};
