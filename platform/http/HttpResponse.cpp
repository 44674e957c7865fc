/*
 * Builds an HTTP/1.1 response. The setters check the status, header names, values and reason
 * before storing them, so the text written later cannot break the message, and only the server
 * writes Content-Length and Transfer-Encoding. takeWireForm turns a plain response into a head
 * segment and at most one body segment, then empties the body. streamHead writes only the head of
 * a streamed answer, chunked when asked. startStream and defer each create their object on the
 * first call and return that same object afterwards.
 */
#include "platform/http/HttpResponse.h"

#include <http_parser.h>

#include <stdexcept>

namespace
{
// The token characters of HTTP field names: letters, digits and these symbols.
bool isTokenChar (char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;

    for (const char allowed : std::string_view ("!#$%&'*+-.^_`|~"))
        if (c == allowed)
            return true;

    return false;
}

bool bodyForbidden (int status)
{
    // Statuses whose responses carry no body, and here no Content-Length either.
    return status < 200 || status == 204 || status == 304;
}
} // namespace

void HttpResponse::checkFieldText (const std::string& text, bool isName)
{
    if (isName)
    {
        if (text.empty())
            throw std::invalid_argument ("empty header field name");

        for (const char c : text)
            if (! isTokenChar (c))
                throw std::invalid_argument ("invalid character in header field name");

        // Compared without regard to case, because takeWireForm and streamHead write these framing
        // fields themselves.
        if (HttpHeaders::namesMatch (text, "Content-Length") || HttpHeaders::namesMatch (text, "Transfer-Encoding"))
            throw std::invalid_argument ("the server frames the body itself");

        return;
    }

    // Field values and reasons are visible characters, blanks and tabs; other
    // control characters (line breaks above all) would corrupt the message.
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char> (c);

        // A tab is allowed, while DEL and every other control byte is refused; bytes from 0x80
        // upward pass.
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            throw std::invalid_argument ("control character in header field value or reason");
    }
}

void HttpResponse::setStatus (int newStatus)
{
    // A code the library does not name, such as 299, gets an empty reason, giving "HTTP/1.1 299 "
    // on the status line.
    setStatus (newStatus, reasonPhrase (newStatus));
}

void HttpResponse::setStatus (int newStatus, std::string newReason)
{
    // Only final statuses are accepted; a 1xx or 600 throws before anything changes.
    if (newStatus < 200 || newStatus > 599)
        throw std::invalid_argument ("response status out of range");

    // Checked before either member is assigned, so a throw leaves the old status and reason in
    // place.
    checkFieldText (newReason, false);
    status = newStatus;
    reason = std::move (newReason);
}

void HttpResponse::setHeader (const std::string& name, std::string value)
{
    checkFieldText (name, true);
    checkFieldText (value, false);
    headers.set (name, std::move (value));
}

void HttpResponse::addHeader (const std::string& name, std::string value)
{
    checkFieldText (name, true);
    checkFieldText (value, false);
    headers.add (name, std::move (value));
}

void HttpResponse::setBody (std::string bytes, const std::string& contentType)
{
    // Replaces any earlier Content-Type; body and sharedBody exclude each other.
    setHeader ("Content-Type", contentType);
    body = std::move (bytes);
    sharedBody.reset();
}

void HttpResponse::setSharedBody (HttpBytes bytes, const std::string& contentType)
{
    setHeader ("Content-Type", contentType);
    body.clear();
    sharedBody = std::move (bytes);
}

std::shared_ptr<HttpStream> HttpResponse::startStream()
{
    if (stream == nullptr)
        stream = std::make_shared<HttpStream>();

    return stream;
}

std::shared_ptr<HttpDeferredAnswer> HttpResponse::defer()
{
    if (deferred == nullptr)
        deferred = std::make_shared<HttpDeferredAnswer>();

    return deferred;
}

std::string HttpResponse::reasonPhrase (int code)
{
    if (code < 100 || code > 599)
        return {};

    const std::string phrase = http_status_str (static_cast<http_status> (code));
    // http_status_str returns "<unknown>" for codes it has no name for.
    return phrase == "<unknown>" ? std::string() : phrase;
}

std::string HttpResponse::headText() const
{
    std::string text;
    text.reserve (64 + headers.size() * 32);
    text += "HTTP/1.1 ";
    text += std::to_string (status);
    text += ' ';
    text += reason;
    text += "\r\n";

    for (const auto& [name, value] : headers.getFields())
    {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }

    return text;
}

std::vector<HttpBytes> HttpResponse::takeWireForm (bool headRequest, bool announceClose)
{
    auto head = headText();

    if (! bodyForbidden (status))
    {
        head += "Content-Length: ";
        // Also written for a HEAD request, as the length a GET would get: a 1200-byte body to HEAD
        // gives "Content-Length: 1200" and only the head segment.
        head += std::to_string (sharedBody != nullptr ? sharedBody->size() : body.size());
        head += "\r\n";
    }

    // A Connection field set by the handler is left as it stands.
    if (announceClose && ! headers.contains ("Connection"))
        head += "Connection: close\r\n";

    head += "\r\n";

    std::vector<HttpBytes> segments;
    segments.push_back (std::make_shared<const std::string> (std::move (head)));

    if (! headRequest && ! bodyForbidden (status))
    {
        if (sharedBody != nullptr)
        {
            // The shared bytes go out as they are, without a copy; an empty one adds no segment.
            if (! sharedBody->empty())
                segments.push_back (sharedBody);
        }
        else if (! body.empty())
        {
            segments.push_back (std::make_shared<const std::string> (std::move (body)));
        }
    }

    // Emptied in every case, so a second call gives a head with Content-Length 0.
    body.clear();
    sharedBody.reset();
    return segments;
}

std::string HttpResponse::streamHead (bool chunked) const
{
    auto head = headText();

    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";

    // A streamed answer ends the connection unless the handler set a Connection field itself.
    if (! headers.contains ("Connection"))
        head += "Connection: close\r\n";

    head += "\r\n";
    return head;
}
