/*
 * Drives the http-parser C library over a connection's bytes. Its callbacks collect the target,
 * header fields and body into the request in progress, check the limits, and record any error as a
 * status and a text. The phase moves from idle to head at message begin, to body once the header
 * ends, and to complete at message end, where the library is paused so parse returns right after
 * one request. takeRequest hands that request over, resets the per-request state and unpauses.
 * Once an error is recorded, parse takes no more input.
 */
#include "platform/http/HttpRequestParser.h"

#include <http_parser.h>

#include <climits>
#include <exception>
#include <utility>

// The library's parser and its callback table; each execute call passes both, so they live
// together for the parser's lifetime.
struct HttpRequestParser::ParserState
{
    http_parser parser {};
    http_parser_settings settings {};
};

namespace
{
bool equalsIgnoringCase (const std::string& a, const char* b)
{
    return HttpHeaders::namesMatch (a, b);
}
} // namespace

// The library calls back through plain functions; each finds its parser
// through the http_parser's data pointer. A non-zero return stops parsing. No
// exception may pass through the library's C code: memory running out in a
// callback fails the request instead.
struct HttpRequestParser::Callbacks
{
    // data is this, set in the constructor; copying is deleted and no move is declared, so the
    // pointer cannot go stale through a copy.
    static HttpRequestParser& self (http_parser* p) { return *static_cast<HttpRequestParser*> (p->data); }

    // Each instantiation is a plain function with the library's callback signature that wraps one
    // callback.
    template <int (*callback) (http_parser*)>
    static int guarded (http_parser* p)
    {
        try
        {
            return callback (p);
        }
        catch (const std::exception&)   // bad_alloc, length_error: nothing else is thrown here
        {
            self (p).failForMemory();
            return -1;
        }
    }

    template <int (*callback) (http_parser*, const char*, size_t)>
    static int guarded (http_parser* p, const char* at, size_t length)
    {
        try
        {
            return callback (p, at, length);
        }
        catch (const std::exception&)
        {
            self (p).failForMemory();
            return -1;
        }
    }

    static int onMessageBegin (http_parser* p)
    {
        auto& s = self (p);
        s.phase = Phase::head;
        return 0;
    }

    static int onUrl (http_parser* p, const char* at, size_t length)
    {
        auto& s = self (p);
        // Head bytes count towards getBufferedBytes.
        s.headBytes += length;

        // The target may arrive in several pieces, so the whole is checked: with a limit of 4096,
        // 4000 bytes held plus 200 new fail with 414 and nothing is appended.
        if (s.current.target.size() + length > s.limits.maxTargetLength)
        {
            s.fail (414, "request target too long");
            return -1;
        }

        s.current.target.append (at, length);
        return 0;
    }

    static int onHeaderField (http_parser* p, const char* at, size_t length)
    {
        auto& s = self (p);
        s.headBytes += length;

        // Trailer fields arrive in the body phase; they are counted in headBytes but not stored.
        if (s.phase != Phase::head)
            return 0; // trailer fields of a chunked body are not kept

        // A name or value may come in several pieces; a name piece after a value means the
        // previous field is complete, so it is stored first.
        if (s.lastWasValue)
        {
            if (! s.storeField())
                return -1;

            s.lastWasValue = false;
        }

        s.fieldName.append (at, length);
        return 0;
    }

    static int onHeaderValue (http_parser* p, const char* at, size_t length)
    {
        auto& s = self (p);
        s.headBytes += length;

        if (s.phase != Phase::head)
            return 0;

        s.fieldValue.append (at, length);
        s.lastWasValue = true;
        return 0;
    }

    static int onHeadersComplete (http_parser* p)
    {
        auto& s = self (p);

        // The last field has no following name to store it, so it is stored here; a name that
        // never got a value is stored with an empty value.
        if (s.lastWasValue || ! s.fieldName.empty())
            if (! s.storeField())
                return -1;

        s.lastWasValue = false;

        auto& request = s.current;
        request.method = http_method_str (static_cast<http_method> (p->method));
        request.httpMajor = p->http_major;
        request.httpMinor = p->http_minor;

        http_parser_url url;
        http_parser_url_init (&url);

        // A CONNECT target is in authority form, which the library parses only when told so by the
        // third argument.
        if (http_parser_parse_url (request.target.data(), request.target.size(),
                                   p->method == HTTP_CONNECT ? 1 : 0, &url) != 0)
        {
            s.fail (400, "invalid request target");
            return -1;
        }

        // A component the target lacks becomes an empty string; offsets index into target.
        auto field = [&] (http_parser_url_fields f)
        {
            if ((url.field_set & (1u << f)) == 0)
                return std::string();

            return request.target.substr (url.field_data[f].off, url.field_data[f].len);
        };

        request.path = field (UF_PATH);
        request.query = field (UF_QUERY);

        const bool chunked = (p->flags & F_CHUNKED) != 0;
        // ULLONG_MAX is the library's marker for no Content-Length, and a length beside chunked
        // coding is ignored.
        const bool declared = ! chunked && p->content_length != ULLONG_MAX;

        // Refused before any body byte is held: with the 64 MiB default, a Content-Length of
        // 70000000 fails here with 413.
        if (declared && p->content_length > s.limits.maxBodySize)
        {
            s.fail (413, "request body larger than " + std::to_string (s.limits.maxBodySize) + " bytes");
            return -1;
        }

        // Nothing is reserved for the length announced: the body is held as it comes.
        s.lengthKnown = declared;

        const auto* expect = request.headers.find ("Expect");
        // Set only when a body is still to come and the version is 1.1 or later, so an HTTP/1.0
        // client asking for 100-continue gets no interim answer.
        s.continueWanted = expect != nullptr && equalsIgnoringCase (*expect, "100-continue")
                           && (chunked || (declared && p->content_length > 0))
                           && (p->http_major > 1 || (p->http_major == 1 && p->http_minor >= 1));

        s.phase = Phase::body;
        return 0;
    }

    static int onBody (http_parser* p, const char* at, size_t length)
    {
        auto& s = self (p);

        // A chunked body has no declared length, so this is where its size is checked as it grows.
        if (s.body.size() + length > s.limits.maxBodySize)
        {
            s.fail (413, "request body larger than " + std::to_string (s.limits.maxBodySize) + " bytes");
            return -1;
        }

        // The library has counted these bytes off the announced length already.
        const auto toCome = s.lengthKnown ? static_cast<std::size_t> (p->content_length) : HttpBodyBuffer::unknownLength;
        s.body.append (at, length, toCome);
        return 0;
    }

    static int onMessageComplete (http_parser* p)
    {
        auto& s = self (p);
        s.current.body = s.body.take();
        // Read while the library still holds this message's flags, before takeRequest.
        s.lastKeepAlive = http_should_keep_alive (p) != 0;
        s.lastUpgrade = p->upgrade != 0;
        s.phase = Phase::complete;
        s.requestReady = true;
        s.continueWanted = false;
        // Pausing makes execute return right after this message, with HPE_PAUSED, so the bytes of
        // a pipelined next request stay unused for the caller.
        http_parser_pause (p, 1);
        return 0;
    }
};

HttpRequestParser::HttpRequestParser (Limits l, HttpBodyBudget* budget)
    : state (std::make_unique<ParserState>()), limits (l), body (budget)
{
    http_parser_init (&state->parser, HTTP_REQUEST);
    // Every callback finds this parser through data, so it must be set before the first execute.
    state->parser.data = this;

    auto& settings = state->settings;
    http_parser_settings_init (&settings);
    settings.on_message_begin = &Callbacks::guarded<&Callbacks::onMessageBegin>;
    settings.on_url = &Callbacks::guarded<&Callbacks::onUrl>;
    settings.on_header_field = &Callbacks::guarded<&Callbacks::onHeaderField>;
    settings.on_header_value = &Callbacks::guarded<&Callbacks::onHeaderValue>;
    settings.on_headers_complete = &Callbacks::guarded<&Callbacks::onHeadersComplete>;
    settings.on_body = &Callbacks::guarded<&Callbacks::onBody>;
    settings.on_message_complete = &Callbacks::guarded<&Callbacks::onMessageComplete>;
}

HttpRequestParser::~HttpRequestParser() = default;

std::size_t HttpRequestParser::parse (const char* data, std::size_t size)
{
    // A length of 0 would tell the library the stream has ended.
    if (requestReady || hasFailed() || size == 0)
        return 0;

    // Returns how many bytes it consumed; after a pause or an error this can be fewer than size.
    const auto used = http_parser_execute (&state->parser, &state->settings, data, size);
    const auto error = HTTP_PARSER_ERRNO (&state->parser);

    // A status already recorded by a callback (413, 414, 431, 503) is kept rather than replaced by
    // the library's generic error.
    if (error != HPE_OK && error != HPE_PAUSED && ! hasFailed())
        failFromParser();

    return used;
}

HttpRequest HttpRequestParser::takeRequest()
{
    HttpRequest request = std::move (current);
    // The moved-from request is reset so that no field of it carries over to the next one.
    current = HttpRequest();
    fieldName.clear();
    fieldValue.clear();
    lastWasValue = false;
    headBytes = 0;
    lengthKnown = false;
    phase = Phase::idle;
    requestReady = false;
    continueWanted = false;
    // Unpausing lets the next parse continue with the bytes that follow this request.
    http_parser_pause (&state->parser, 0);
    return request;
}

bool HttpRequestParser::takeContinueRequest()
{
    // exchange clears the flag as it is read, so it is true only once.
    return std::exchange (continueWanted, false);
}

std::size_t HttpRequestParser::getBufferedBytes() const
{
    return headBytes + body.heldBytes();
}

bool HttpRequestParser::storeField()
{
    // Checked before adding: with a limit of 100, the 101st field fails with 431.
    if (current.headers.size() >= limits.maxHeaderFields)
    {
        fail (431, "more than " + std::to_string (limits.maxHeaderFields) + " header fields");
        return false;
    }

    // The library drops the blanks before a value but not always those after it.
    while (! fieldValue.empty() && (fieldValue.back() == ' ' || fieldValue.back() == '\t'))
        fieldValue.pop_back();

    // The name and value are moved and then cleared, leaving both empty for the next field.
    current.headers.add (std::move (fieldName), std::move (fieldValue));
    fieldName.clear();
    fieldValue.clear();
    return true;
}

void HttpRequestParser::fail (int status, std::string text)
{
    errorStatus = status;
    errorText = std::move (text);
    continueWanted = false;
    body.clear(); // a refused request keeps nothing
}

// Runs inside the catch of a guarded callback, so it must not throw; if even the text cannot be
// assigned, it is left empty and the 503 status still stands.
void HttpRequestParser::failForMemory() noexcept
{
    errorStatus = 503;
    continueWanted = false;

    try
    {
        errorText = "the server is short of memory";
    }
    catch (const std::exception&)
    {
        errorText.clear();
    }

    body.clear();
}

void HttpRequestParser::failFromParser()
{
    const auto error = HTTP_PARSER_ERRNO (&state->parser);
    // HPE_HEADER_OVERFLOW is the library's own limit on header size, hence 431; any other library
    // error is a 400 carrying the library's description.
    fail (error == HPE_HEADER_OVERFLOW ? 431 : 400, http_errno_description (error));
}
