#pragma once

#include "platform/http/HttpDeferredAnswer.h"
#include "platform/http/HttpHeaders.h"
#include "platform/http/HttpOutput.h"
#include "platform/http/HttpStream.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a route handler answers. By default "200 OK" with an empty body. The
// server frames it: the status line, the header fields in the order set, a
// Content-Length for the body, then the body bytes exactly as given. With no
// header fields set, a reply is exactly
//     "HTTP/1.1 <status> <reason>\r\nContent-Length: <n>\r\n\r\n<body>".
// The setters throw std::invalid_argument for what would break that framing
// (a name that is not a token, control characters such as line breaks in a
// value or reason, a status outside 200..599, a Content-Length or
// Transfer-Encoding field); a handler that throws is answered 500.
class HttpResponse
{
public:
    // The reason phrase defaults to the standard one for the status.
    void setStatus (int status);
    void setStatus (int status, std::string reason);
    int getStatus() const { return status; }
    const std::string& getReason() const { return reason; }

    // Replaces any field of that name.
    void setHeader (const std::string& name, std::string value);
    // Adds a field even if one of that name exists (Set-Cookie and the like).
    void addHeader (const std::string& name, std::string value);
    const HttpHeaders& getHeaders() const { return headers; }

    void setBody (std::string bytes) { body = std::move (bytes); sharedBody.reset(); }
    void setBody (std::string bytes, const std::string& contentType);
    const std::string& getBody() const { return body; }

    // A body shared with others rather than copied (sent as it is, never
    // changed); replaces a body set with setBody, and the reverse.
    void setSharedBody (HttpBytes bytes, const std::string& contentType);
    const HttpBytes& getSharedBody() const { return sharedBody; }

    // Closes the connection once this response is sent.
    void closeConnection() { closeAfter = true; }
    bool closesConnection() const { return closeAfter; }

    // Turns this response into a stream: status and fields go out when the
    // handler returns, the body follows through the returned stream, which the
    // handler may keep and feed from any thread. A body set here is ignored.
    std::shared_ptr<HttpStream> startStream();
    const std::shared_ptr<HttpStream>& getStream() const { return stream; }

    // Turns this response into one given later, from any thread, through the
    // returned answer (see HttpDeferredAnswer); what is set here is ignored.
    std::shared_ptr<HttpDeferredAnswer> defer();
    const std::shared_ptr<HttpDeferredAnswer>& getDeferred() const { return deferred; }

    // The standard reason phrase of a status ("" when it has none).
    static std::string reasonPhrase (int status);

    // The response as bytes on the wire; the body is moved out, not copied.
    // No body for a HEAD request; no Content-Length for 1xx, 204 and 304.
    std::vector<HttpBytes> takeWireForm (bool headRequest, bool announceClose);

    // The head of a streamed response; chunked says whether the body will use
    // the chunked transfer coding (HTTP/1.1) or end with the connection.
    std::string streamHead (bool chunked) const;

private:
    std::string headText() const;
    static void checkFieldText (const std::string& text, bool isName);

    int status = 200;
    std::string reason = "OK";
    HttpHeaders headers;
    std::string body;
    HttpBytes sharedBody;
    bool closeAfter = false;
    std::shared_ptr<HttpStream> stream;
    std::shared_ptr<HttpDeferredAnswer> deferred;
};
