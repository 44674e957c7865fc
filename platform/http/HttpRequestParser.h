#pragma once

#include "platform/http/HttpBodyBuffer.h"
#include "platform/http/HttpRequest.h"

#include <cstddef>
#include <memory>
#include <string>

// Turns the bytes of one connection into requests, through the http-parser
// library. Feed it whatever arrived; it stops after each complete request so
// the caller can answer before the next one (pipelined requests wait in the
// caller's buffer). Enforces the size limits while parsing: a body larger than
// the limit is refused as soon as its Content-Length is seen, before any of it
// is kept. A body is held as it arrives, never reserved ahead for the length a
// request announces (see HttpBodyBuffer), and charged to the budget given.
// Memory running out while a request is read fails that request (503), never
// the caller.
class HttpRequestParser
{
public:
    struct Limits
    {
        std::size_t maxBodySize = std::size_t { 64 } * 1024 * 1024;
        std::size_t maxTargetLength = 4096;
        std::size_t maxHeaderFields = 100;
    };

    // The budget, when given, is charged with the body held and must outlive the parser.
    explicit HttpRequestParser (Limits limits, HttpBodyBudget* budget = nullptr);
    ~HttpRequestParser();

    HttpRequestParser (const HttpRequestParser&) = delete;
    HttpRequestParser& operator= (const HttpRequestParser&) = delete;

    // Parses from data; returns how many bytes were used. Stops early right
    // after a complete request (hasRequest) or at an error (hasFailed); the
    // unused bytes belong to the next call. Nothing is parsed while a request
    // waits to be taken or after an error.
    std::size_t parse (const char* data, std::size_t size);

    bool hasRequest() const { return requestReady; }

    // Hands over the complete request and lets parsing go on.
    HttpRequest takeRequest();

    // Whether the connection may stay open after the request just taken.
    bool keepAlive() const { return lastKeepAlive; }

    // The request just taken asked to switch protocols (Upgrade or CONNECT):
    // nothing after it is HTTP any more.
    bool switchesProtocol() const { return lastUpgrade; }

    bool hasFailed() const { return errorStatus != 0; }

    // The status that answers the error: 400, 413, 414, 431, or 503 when
    // memory ran out.
    int getErrorStatus() const { return errorStatus; }
    const std::string& getErrorText() const { return errorText; }

    // No byte of a next request seen yet.
    bool isIdle() const { return phase == Phase::idle; }

    // The header is complete and the body is still arriving.
    bool isReadingBody() const { return phase == Phase::body; }

    // The request whose header is complete and whose body is still arriving
    // (its body empty), or nullptr in any other phase.
    const HttpRequest* getHead() const { return phase == Phase::body ? &current : nullptr; }

    // True once per request whose client waits for "100 Continue" before
    // sending its body (and whose body is within the limit).
    bool takeContinueRequest();

    // Bytes held for the request in progress (its body held so far included),
    // and for the body of the request taken last until releaseTakenBody().
    std::size_t getBufferedBytes() const;

    // The memory of the body of the request taken last: its charge on the
    // budget ends (call once the request has been answered).
    void releaseTakenBody() { body.release(); }

    // The body received so far of the request in progress, and that of the
    // request taken last, are let go of (the connection is going away, or the
    // request is refused).
    void dropBody() { body.clear(); }

    // Body bytes held (the request in progress, and the one taken last until
    // releaseTakenBody()).
    std::size_t getBodyBytesHeld() const { return body.heldBytes(); }

    // Of `count` more bytes, how many might need memory the body does not hold yet.
    std::size_t bodyBytesWanting (std::size_t count) const
    {
        const auto spare = body.spareBytes();
        return count > spare ? count - spare : 0;
    }

private:
    enum class Phase { idle, head, body, complete };

    struct Callbacks;

    bool storeField();
    void fail (int status, std::string text);
    void failForMemory() noexcept;
    void failFromParser();

    struct ParserState;
    std::unique_ptr<ParserState> state;

    Limits limits;
    HttpRequest current;
    HttpBodyBuffer body;
    bool lengthKnown = false;
    std::string fieldName, fieldValue;
    bool lastWasValue = false;
    std::size_t headBytes = 0;
    Phase phase = Phase::idle;
    bool requestReady = false;
    bool continueWanted = false;
    bool lastKeepAlive = false;
    bool lastUpgrade = false;
    int errorStatus = 0;
    std::string errorText;
};
