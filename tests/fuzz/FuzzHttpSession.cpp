// Request path of the HTTP server kit without a network: bytes, split at a
// fuzzed size, go through the parser, the route table and the handlers; the
// answers must form a valid sequence of HTTP responses, nothing may be sent
// after the connection was closed, every body held must be given back to the
// budget, and no input may crash or allocate without bound.

#include "platform/http/HttpSession.h"
#include "network/MemoryHttpOutput.h"

#include <http_parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace
{
const HttpRouter& fuzzRouter()
{
    static const HttpRouter router = []
    {
        HttpRouter r;

        r.add ("POST", "^/picture$", [] (const HttpRequest& request, HttpResponse& response)
        {
            response.setBody (request.body.empty() ? "empty" : "OK");
        });

        r.add ("GET", "^/items/([0-9]+)$", [] (const HttpRequest& request, HttpResponse& response)
        {
            response.setBody ("item " + request.pathMatch.at (1), "text/plain");
        });

        r.add ("GET", "^/files/(.*)$", [] (const HttpRequest& request, HttpResponse& response)
        {
            response.setHeader ("X-Path", request.pathMatch.at (1));
            response.setHeader ("X-In", request.headers.get ("x-in"));
            response.setBody (request.query);
        });

        r.add ("GET", "^/events$", [] (const HttpRequest& request, HttpResponse& response)
        {
            auto stream = response.startStream();
            stream->write (request.query);
            stream->write ("data: x\n\n");

            if (request.headers.contains ("X-Close"))
                stream->close();
        });

        r.add ("PUT", "^/throw$", [] (const HttpRequest&, HttpResponse&)
        {
            throw std::runtime_error ("handler failed");
        });

        r.add ("POST", "^/status/([0-9]{3})$", [] (const HttpRequest& request, HttpResponse& response)
        {
            response.setStatus (std::stoi (request.pathMatch.at (1)));
            response.setBody (request.body);
        });

        return r;
    }();

    return router;
}

// The server's output must read as HTTP responses. Answers to HEAD carry a
// Content-Length without a body, which a response parser cannot know about,
// so inputs that may contain HEAD are not checked.
void checkResponses (const std::string& output)
{
    http_parser parser;
    http_parser_init (&parser, HTTP_RESPONSE);
    http_parser_settings settings;
    http_parser_settings_init (&settings);

    const auto used = http_parser_execute (&parser, &settings, output.data(), output.size());

    if (HTTP_PARSER_ERRNO (&parser) != HPE_OK || used != output.size())
    {
        std::fprintf (stderr, "output is not HTTP (%s at %zu):\n%s\n",
                      http_errno_name (HTTP_PARSER_ERRNO (&parser)), used, output.c_str());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const std::size_t segment = std::size_t { data[0] } + 1;
    const std::string_view input (reinterpret_cast<const char*> (data + 1), size - 1);

    HttpRequestParser::Limits limits;
    limits.maxBodySize = 4096;
    limits.maxTargetLength = 512;
    limits.maxHeaderFields = 20;

    MemoryHttpOutput output;
    HttpBodyBudget budget;

    {
        HttpSession session (fuzzRouter(), limits, output, "192.0.2.1", 1, &budget);

        for (std::size_t offset = 0; offset < input.size(); offset += segment)
            if (! feedSession (session, output, input.substr (offset, segment)))
                std::abort(); // stopped taking input without closing

        session.receiveEnd();
        output.runPosted();
    }

    output.runPosted();

    if (output.sendsAfterClose != 0)
        std::abort();

    if (budget.getHeld() != 0)
        std::abort(); // a body's charge was never given back

    if (input.find ("HEAD") == std::string_view::npos)
        checkResponses (output.bytes);

    return 0;
}
