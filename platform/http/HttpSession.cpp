/*
 * Drives one connection as a state machine over a single HttpRequestParser. receive() feeds bytes
 * to the parser and shows a complete request head to the router's guard once. It then sends 100
 * Continue when the request asks for it, and answers the finished request. An answer is either
 * sent whole, kept open as an HttpStream, or awaited as an HttpDeferredAnswer. While a stream or
 * deferred answer is held, all input is dropped until one of the Sink callbacks closes the
 * session. The closed flag makes close() run once, and it turns the Sink callbacks and later input
 * into no-ops.
 */
#include "platform/http/HttpSession.h"

#include <cstdio>
#include <cxxabi.h>

namespace
{
HttpBytes bytesOf (std::string text)
{
    return std::make_shared<const std::string> (std::move (text));
}

// Built once and shared by every chunk's trailing CRLF, so sending a chunk makes no new string for
// it.
const HttpBytes& lineEnd()
{
    static const HttpBytes crlf = bytesOf ("\r\n");
    return crlf;
}

// Decides whether a stream may use chunked coding. For example, 1.0 gives false, so that body goes
// out raw and its end is marked by the close.
bool isHttp11OrLater (const HttpRequest& request)
{
    return request.httpMajor > 1 || (request.httpMajor == 1 && request.httpMinor >= 1);
}
} // namespace

HttpSession::HttpSession (const HttpRouter& r, const HttpRequestParser::Limits& limits, HttpOutput& o,
                          std::string address, std::uint16_t port, HttpBodyBudget* budget)
    : router (r), output (o), parser (limits, budget), remoteAddress (std::move (address)), remotePort (port)
{
}

HttpSession::~HttpSession()
{
    abandon();
}

HttpSession::Phase HttpSession::getPhase() const
{
    // Closed wins over an open stream, since close() leaves the stream pointers set.
    if (closed)
        return Phase::closed;

    if (stream != nullptr || deferred != nullptr)
        return Phase::streaming;

    if (parser.isReadingBody())
        return Phase::readingBody;

    return parser.isIdle() ? Phase::waitingForRequest : Phase::readingHead;
}

std::size_t HttpSession::receive (const char* data, std::size_t size)
{
    // Every byte is reported as used, so the caller never holds input back for a session that
    // ignores it.
    if (closed || stream != nullptr || deferred != nullptr)
        return size;

    // The parser may stop after one complete request, and the count returned lets the caller give
    // the rest again later.
    const auto used = parser.parse (data, size);

    if (parser.hasFailed())
    {
        answerError (parser.getErrorStatus(), parser.getErrorText());
        // The connection is closing, so the rest of the input is dropped.
        return size;
    }

    // A request the guard refuses is answered before its body comes, so a
    // client that may not use the server cannot hold a connection open by
    // promising a body.
    if (refuseHeadIfGuarded())
        return size;

    // Reached only once the guard did not refuse the head, so only an admitted client is invited
    // to send its body.
    if (parser.takeContinueRequest())
        output.send ({ bytesOf ("HTTP/1.1 100 Continue\r\n\r\n") });

    if (parser.hasRequest())
        answer (parser.takeRequest());

    return used;
}

void HttpSession::receiveEnd()
{
    close();
}

void HttpSession::abandon()
{
    // Unlike close(), nothing is asked of the output: the connection is torn down by its owner.
    closed = true;
    // Releases the body held for the request, along with what it charges to the budget.
    parser.dropBody();

    if (stream != nullptr)
        stream->detach();

    // A detached stream reports itself closed, so a handler's later write() returns false.
    if (deferred != nullptr)
        deferred->detach();
}

void HttpSession::refuseForMemory()
{
    if (closed)
        return;

    // The body is dropped before the answer so its memory goes back at once.
    parser.dropBody();
    answerError (503, "the bodies of the requests being received fill the server's memory; try again shortly");
}

void HttpSession::close()
{
    // Keeps close() to a single run, so the output is asked to close once.
    if (closed)
        return;

    closed = true;

    if (stream != nullptr)
        stream->detach();

    if (deferred != nullptr)
        deferred->detach();

    output.closeAfterSending();
}

bool HttpSession::refuseHeadIfGuarded()
{
    const auto* head = parser.getHead();

    // The head is shown to the guard once per request, and answer() clears the flag for the next
    // one.
    if (head == nullptr || headChecked)
        return false;

    headChecked = true;

    // A copy of the head is used so the guard sees the client's address and port, which the
    // parser's head does not carry.
    HttpRequest request = *head;
    request.remoteAddress = remoteAddress;
    request.remotePort = remotePort;
    HttpResponse response;

    try
    {
        if (router.admits (request, response))
            return false;
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        return false; // the guard meets the whole request again, and answers it there
    }

    ++answered;
    addAnswerHeaders (response);
    // Sent with the close announced, because the connection ends right after.
    output.send (response.takeWireForm (request.method == "HEAD", true));
    close();
    return true;
}

void HttpSession::answer (HttpRequest request)
{
    // The body stays charged to the budget while it is being answered.
    struct ReleaseBody
    {
        HttpRequestParser& parser;
        // Runs on every way out of answer(), including the early returns for deferred and streamed
        // answers and a thrown exception.
        ~ReleaseBody() { parser.releaseTakenBody(); }
    } releaseBody { parser };

    headChecked = false;
    request.remoteAddress = remoteAddress;
    request.remotePort = remotePort;

    const bool clientKeepsAlive = parser.keepAlive();
    // A request that switches protocol also ends this HTTP exchange after its answer.
    bool closeAfter = ! clientKeepsAlive || parser.switchesProtocol();
    const bool isHead = request.method == "HEAD";

    HttpResponse response;

    try
    {
        // admitted is set only when the router has a guard and dispatch() returns true, and once
        // set it stays true.
        if (router.dispatch (request, response) && router.hasGuard())
            admitted = true;
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        // Anything the throwing handler started is detached, so it sees itself closed and its
        // writes go nowhere.
        if (response.getStream() != nullptr)
            response.getStream()->detach();

        if (response.getDeferred() != nullptr)
            response.getDeferred()->detach();

        response = HttpResponse();
        response.setStatus (500);
        response.setBody ("Internal Server Error", "text/plain; charset=utf-8");
        closeAfter = true;
    }

    // Counts every answer, including the 500 above and the deferred and streamed ones.
    ++answered;

    // The handler answers later: nothing more is read meanwhile.
    if (auto later = response.getDeferred())
    {
        // If a handler both deferred and started a stream, the deferred answer wins and the stream
        // is closed.
        if (auto started = response.getStream())
            started->detach();

        deferred = std::move (later);
        // Kept because the request is gone by the time the deferred answer comes.
        deferredForHead = isHead;
        deferredClientKeepsAlive = clientKeepsAlive;
        deferred->attach (*this, output);
        return;
    }

    addAnswerHeaders (response);

    if (auto started = response.getStream())
    {
        // Example: a GET over HTTP/1.1 streams in chunks, while the same GET over HTTP/1.0 gets
        // raw bytes and the close marks the end.
        const bool chunked = ! isHead && isHttp11OrLater (request);
        output.send ({ bytesOf (response.streamHead (chunked)) });

        // A HEAD request gets only the head: the stream is closed and so is the connection.
        if (isHead)
        {
            started->detach();
            close();
            return;
        }

        stream = std::move (started);
        streamChunked = chunked;
        stream->attach (*this, output);
        return;
    }

    const auto* connection = response.getHeaders().find ("Connection");
    // Example: a keep-alive client whose handler set "Connection: close" gets closeAfter true, and
    // the close is announced because the client expected keep-alive.
    closeAfter = closeAfter || response.closesConnection()
                 || (connection != nullptr && HttpHeaders::namesMatch (*connection, "close"));

    // Say so only when the client expected the connection to stay open.
    output.send (response.takeWireForm (isHead, closeAfter && clientKeepsAlive));

    if (closeAfter)
        close();
}

void HttpSession::answerError (int status, const std::string& detail)
{
    HttpResponse response;
    response.setStatus (status);
    // The body reads as the status reason, then ": ", then the detail.
    response.setBody (response.getReason() + ": " + detail, "text/plain; charset=utf-8");
    addAnswerHeaders (response);
    output.send (response.takeWireForm (false, true));
    close();
}

void HttpSession::sendStreamBytes (const HttpBytes& bytes)
{
    if (closed || stream == nullptr)
        return;

    const auto count = bytes->size();
    // The lambda holds the stream, so it stays alive until the output reports the bytes sent, and
    // its pending count then drops.
    auto onSent = [s = stream, count] { s->bytesSent (count); };

    if (! streamChunked)
    {
        output.send ({ bytes }, std::move (onSent));
        return;
    }

    char size[24];
    // The chunk size is written in hex, for example 300 bytes gives "12c\r\n". 24 bytes fit 16 hex
    // digits, CRLF and the terminator.
    std::snprintf (size, sizeof (size), "%zx\r\n", count);
    output.send ({ bytesOf (size), bytes, lineEnd() }, std::move (onSent));
}

void HttpSession::endStream()
{
    if (closed || stream == nullptr)
        return;

    // The zero-size chunk ends a chunked body, while a raw body ends only by the close that
    // follows.
    if (streamChunked)
        output.send ({ bytesOf ("0\r\n\r\n") });

    close();
}

void HttpSession::sendDeferredAnswer (HttpResponse& response)
{
    if (closed || deferred == nullptr)
        return;

    // A deferred answer may not itself stream or defer, and one that tries is replaced by a 500.
    if (response.getStream() != nullptr || response.getDeferred() != nullptr)
    {
        if (response.getStream() != nullptr)
            response.getStream()->detach();

        response = HttpResponse();
        response.setStatus (500);
        response.setBody ("Internal Server Error", "text/plain; charset=utf-8");
    }

    addAnswerHeaders (response);
    // Announces the close only if the client had asked for keep-alive, and the session closes
    // after the answer in every case.
    output.send (response.takeWireForm (deferredForHead, deferredClientKeepsAlive));
    close();
}

void HttpSession::addAnswerHeaders (HttpResponse& response) const
{
    // Session-wide fields never override a field the handler set itself.
    for (const auto& [name, value] : answerHeaders.getFields())
        if (! response.getHeaders().contains (name))
            response.setHeader (name, value);
}
