/*
 * Tests HttpSession by feeding raw request bytes from memory into a session whose answers go to a
 * MemoryHttpOutput, then checking the exact bytes written, whether the output was closed, and the
 * session's phase. Each case builds a session over a route table of method plus regular expression
 * handlers, sometimes with a guard or session-wide answer headers. Streamed answers are written
 * from the test or another thread, and the queued work reaches the output only when runPosted is
 * called.
 */
#include "platform/http/HttpSession.h"

#include "network/MemoryHttpOutput.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Only the body limit changes, so that a Content-Length of 1001 or 5000 is over the limit while
// 1000 is still allowed; every other limit keeps its default.
HttpRequestParser::Limits smallLimits()
{
    HttpRequestParser::Limits limits;
    limits.maxBodySize = 1000;
    return limits;
}

// A session over a route table, fed from memory.
struct SessionUnderTest
{
    explicit SessionUnderTest (const HttpRouter& router)
        : session (router, smallLimits(), output, "192.0.2.7", 4321)
    {
    }

    // take drains what was written so far, so each exchange returns only the bytes produced by
    // this input; the streaming test relies on this when it expects only chunks after the head.
    std::string exchange (std::string_view input)
    {
        EXPECT_TRUE (feedSession (session, output, input));
        return output.take();
    }

    // output must be declared before session, because members are built in declaration order and
    // the session is given a reference to output; it is also destroyed after the session.
    MemoryHttpOutput output;
    HttpSession session;
};

// Order of registration matters: the digit-only /items route comes before the catch-all one, so
// "/items/7" reaches the first and anything else under /items/ reaches the second.
HttpRouter makeRouter()
{
    HttpRouter router;

    router.add ("POST", "^/picture$", [] (const HttpRequest& request, HttpResponse& response)
    {
        if (request.body == "bad")
        {
            response.setStatus (400);
            response.setBody ("wrong");
            return;
        }

        response.setBody ("OK");
    });

    // pathMatch.at (1) is the first capture group, the digits after /items/.
    router.add ("GET", "^/items/([0-9]+)$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setHeader ("X-Query", request.query);
        response.setBody ("item " + request.pathMatch.at (1));
    });

    // Catches what the digit route rejects, such as "x7" and "7/more".
    router.add ("GET", "^/items/(.*)$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setBody ("other item");
    });

    // Sets a body on a 204 so the tests can check that the session drops it and sends no
    // Content-Length.
    router.add ("DELETE", "^/items/[0-9]+$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setStatus (204);
        response.setBody ("dropped, since 204 has no body");
    });

    router.add ("GET", "^/peer$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setBody (request.remoteAddress + ":" + std::to_string (request.remotePort));
    });

    router.add ("GET", "^/throws$", [] (const HttpRequest&, HttpResponse&)
    {
        throw std::runtime_error ("handler failed");
    });

    // The value holds CR LF, which the tests expect to turn into a 500 with a closed connection
    // and without the injected line.
    router.add ("GET", "^/bad-header$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setHeader ("X-Split", "a\r\nInjected: yes");
    });

    // Asks the session to close after this answer; the tests expect "Connection: close" to be
    // announced.
    router.add ("GET", "^/close$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.closeConnection();
        response.setBody ("bye");
    });

    return router;
}
} // namespace

// The bytes on the wire are exactly status line, Content-Length and body when
// the handler sets no field: what the LAN upload replies are made of.
TEST (HttpSession, AnswersWithExactBytes)
{
    const auto router = makeRouter();

    struct Case
    {
        const char* request;
        const char* reply;
    };

    // The HEAD case gets the GET handler's head, including Content-Length 7, but no body, and
    // X-Query is sent with an empty value because the target has no query. Handler fields come
    // before Content-Length, and a 204 gets neither Content-Length nor the handler's body.
    const Case cases[] = {
        { "POST /picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK" },
        { "POST /picture HTTP/1.1\r\nContent-Length: 3\r\n\r\nbad",
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 5\r\n\r\nwrong" },
        { "GET /items/42?a=b HTTP/1.1\r\n\r\n",
          "HTTP/1.1 200 OK\r\nX-Query: a=b\r\nContent-Length: 7\r\n\r\nitem 42" },
        { "HEAD /items/42 HTTP/1.1\r\n\r\n",
          "HTTP/1.1 200 OK\r\nX-Query: \r\nContent-Length: 7\r\n\r\n" },
        { "DELETE /items/42 HTTP/1.1\r\n\r\n",
          "HTTP/1.1 204 No Content\r\n\r\n" },
        { "GET /peer HTTP/1.1\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n192.0.2.7:4321" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        SessionUnderTest s (router);
        EXPECT_EQ (s.exchange (c.request), c.reply);
        // None of these requests asks to close, so the connection stays open.
        EXPECT_FALSE (s.output.closed);
    }
}

// Method and whole-path regular expression pick the route, first match wins;
// the rest is 404, or 405 when only the method is wrong.
TEST (HttpSession, RoutesByMethodAndPath)
{
    const auto router = makeRouter();

    struct Case
    {
        const char* request;
        int status;
        const char* body;
        const char* allow;
    };

    // "/picture/" and "/pictures" give 404 because the patterns are anchored at both ends. PUT on
    // /items/7 matches a GET route twice and a DELETE route once, yet Allow lists "GET, DELETE",
    // so each method appears once. The lowercase "post" gets 400, so methods are matched
    // case-sensitively.
    const Case cases[] = {
        { "GET /items/7 HTTP/1.1\r\n\r\n", 200, "item 7", nullptr },
        { "GET /items/x7 HTTP/1.1\r\n\r\n", 200, "other item", nullptr },
        { "GET /items/7/more HTTP/1.1\r\n\r\n", 200, "other item", nullptr },
        { "GET /picture HTTP/1.1\r\n\r\n", 405, "Method Not Allowed", "POST" },
        { "PUT /items/7 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, "Method Not Allowed", "GET, DELETE" },
        { "POST /picture/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, "Not Found", nullptr },
        { "GET /pictures HTTP/1.1\r\n\r\n", 404, "Not Found", nullptr },
        { "GET / HTTP/1.1\r\n\r\n", 404, "Not Found", nullptr },
        { "post /picture HTTP/1.1\r\n\r\n", 400, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        SessionUnderTest s (router);
        const auto reply = s.exchange (c.request);
        // Only the status code is compared, not the reason phrase, since some cases give no
        // expected body.
        const auto expectedStart = "HTTP/1.1 " + std::to_string (c.status) + " ";
        EXPECT_EQ (reply.substr (0, expectedStart.size()), expectedStart);

        if (c.body != nullptr)
            EXPECT_EQ (reply.substr (reply.find ("\r\n\r\n") + 4), c.body);

        if (c.allow != nullptr)
            EXPECT_NE (reply.find (std::string ("\r\nAllow: ") + c.allow + "\r\n"), std::string::npos);
    }
}

// A guard sees every request first: it refuses some itself, and the header
// fields it sets stay on the answers of the rest, routed or not.
TEST (HttpSession, GuardRunsBeforeRoutingAndMayRefuse)
{
    auto router = makeRouter();
    std::vector<std::string> guarded;
    // The guard logs each request it sees and sets X-Guarded before deciding, so the field is on
    // refused answers too; returning false stops routing and sends the answer the guard filled in.
    router.setGuard ([&guarded] (const HttpRequest& request, HttpResponse& response)
    {
        guarded.push_back (request.method + " " + request.path);
        response.setHeader ("X-Guarded", "yes");

        if (request.header ("X-Key") == nullptr || *request.header ("X-Key") != "right")
        {
            response.setStatus (403);
            response.setBody ("Forbidden");
            return false;
        }

        return true;
    });

    struct Case
    {
        const char* request;
        int status;
        const char* body;
    };

    // "/nowhere" without a key gets 403, not 404, which shows that the guard decides before
    // routing. With the key, the 404 and 405 answers still carry X-Guarded.
    const Case cases[] = {
        { "GET /items/7 HTTP/1.1\r\nX-Key: right\r\n\r\n", 200, "item 7" },
        { "GET /items/7 HTTP/1.1\r\nX-Key: wrong\r\n\r\n", 403, "Forbidden" },
        { "GET /items/7 HTTP/1.1\r\n\r\n", 403, "Forbidden" },
        { "GET /nowhere HTTP/1.1\r\nX-Key: right\r\n\r\n", 404, "Not Found" },
        { "GET /nowhere HTTP/1.1\r\n\r\n", 403, "Forbidden" },
        { "GET /picture HTTP/1.1\r\nX-Key: right\r\n\r\n", 405, "Method Not Allowed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        SessionUnderTest s (router);
        const auto reply = s.exchange (c.request);
        const auto expectedStart = "HTTP/1.1 " + std::to_string (c.status) + " ";
        EXPECT_EQ (reply.substr (0, expectedStart.size()), expectedStart);
        EXPECT_EQ (reply.substr (reply.find ("\r\n\r\n") + 4), c.body);
        EXPECT_NE (reply.find ("\r\nX-Guarded: yes\r\n"), std::string::npos);
    }

    // The guard ran exactly once per case, six times in all.
    EXPECT_EQ (guarded.size(), std::size (cases));
}

// A request the guard refuses is answered as soon as its head is complete,
// and the connection ends: its body is never waited for. One the guard lets
// through is read whole and routed as before.
TEST (HttpSession, GuardRefusesBeforeTheBodyArrives)
{
    auto router = makeRouter();
    router.setGuard ([] (const HttpRequest& request, HttpResponse& response)
    {
        if (request.header ("X-Key") != nullptr && *request.header ("X-Key") == "right")
            return true;

        response.setStatus (403);
        response.setBody ("Forbidden");
        return false;
    });

    {
        SessionUnderTest s (router);
        // The declared 1000 bytes are within the limit and only 3 have arrived, so the 403 comes
        // from the guard acting on the head alone; the session closes and is not admitted.
        const auto reply = s.exchange ("POST /picture HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc");
        EXPECT_EQ (reply.rfind ("HTTP/1.1 403 ", 0), 0u) << reply;
        EXPECT_EQ (reply.substr (reply.find ("\r\n\r\n") + 4), "Forbidden");
        EXPECT_TRUE (s.output.closed);
        EXPECT_FALSE (s.session.hasBeenAdmitted());
    }

    {
        SessionUnderTest s (router);
        // Only 1 of the 3 body bytes has arrived, so nothing is written yet; "bc" completes the
        // body and the request is routed.
        EXPECT_EQ (s.exchange ("POST /picture HTTP/1.1\r\nX-Key: right\r\nContent-Length: 3\r\n\r\na"), "");
        const auto reply = s.exchange ("bc");
        EXPECT_EQ (reply.rfind ("HTTP/1.1 200 ", 0), 0u) << reply;
        EXPECT_FALSE (s.output.closed);
        EXPECT_TRUE (s.session.hasBeenAdmitted());
    }
}

// Fields the server sets on every answer reach its own error answers too; a
// field the handler set stays as the handler set it.
TEST (HttpSession, AnswerHeadersGoOnEveryAnswer)
{
    auto router = makeRouter();
    router.add ("GET", "^/own$", [] (const HttpRequest&, HttpResponse& response)
    {
        response.setHeader ("Cache-Control", "max-age=5");
        response.setBody ("own");
    });
    router.add ("GET", "^/throws$", [] (const HttpRequest&, HttpResponse&) { throw std::runtime_error ("x"); });

    // Session-wide fields go on every answer, including the session's own 404, 500 and 400
    // answers.
    HttpHeaders fields;
    fields.set ("Cache-Control", "no-store");

    struct Case { const char* request; const char* status; const char* field; };
    // "Bad Field" is a header line without a colon, which the parser refuses with 400.
    const Case cases[] = {
        { "GET /items/1 HTTP/1.1\r\n\r\n", "200", "no-store" },
        { "GET /nowhere HTTP/1.1\r\n\r\n", "404", "no-store" },
        { "GET /throws HTTP/1.1\r\n\r\n", "500", "no-store" },
        { "GET / HTTP/1.1\r\nBad Field\r\n\r\n", "400", "no-store" },
        { "GET /own HTTP/1.1\r\n\r\n", "200", "max-age=5" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        SessionUnderTest s (router);
        s.session.setAnswerHeaders (fields);
        const auto reply = s.exchange (c.request);
        EXPECT_EQ (reply.rfind (std::string ("HTTP/1.1 ") + c.status + " ", 0), 0u) << reply;
        EXPECT_NE (reply.find (std::string ("\r\nCache-Control: ") + c.field + "\r\n"), std::string::npos) << reply;
        // Searching again from after the first "Cache-Control" finds nothing, so the field appears
        // once: the handler's value replaces the session's value instead of adding a second line.
        EXPECT_EQ (reply.find ("Cache-Control", reply.find ("Cache-Control") + 1), std::string::npos) << reply;
    }
}

// The longest target accepted still goes through a greedy pattern (the
// regular expression engine recurses per character).
TEST (HttpSession, RoutesTheLongestAcceptedPath)
{
    HttpRouter router;
    router.add ("GET", "^/files/(.*)$", [] (const HttpRequest& request, HttpResponse& response)
    {
        response.setBody (std::to_string (request.pathMatch.at (1).size()));
    });

    MemoryHttpOutput output;
    // Default limits and an empty peer, since this test only needs the target length limit.
    HttpSession session (router, HttpRequestParser::Limits(), output, "", 0);
    // "/files/" is 7 characters, so the path is exactly maxTargetLength long; the expected body
    // "4089" is maxTargetLength minus 7, the length of the capture.
    const std::string path = "/files/" + std::string (HttpRequestParser::Limits().maxTargetLength - 7, 'f');
    EXPECT_TRUE (feedSession (session, output, "GET " + path + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ (output.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n4089");

    // The same session answers again; one extra character takes the target over the limit and
    // gives 414. output.bytes was never taken, so the find searches both answers.
    EXPECT_TRUE (feedSession (session, output, "GET " + path + "x HTTP/1.1\r\n\r\n"));
    EXPECT_NE (output.bytes.find ("HTTP/1.1 414 URI Too Long\r\n"), std::string::npos);
}

// Pipelined requests are answered one per call, in order, on one connection.
TEST (HttpSession, AnswersPipelinedRequestsInOrder)
{
    const auto router = makeRouter();
    SessionUnderTest s (router);

    const std::string input = "GET /items/1 HTTP/1.1\r\n\r\n"
                              "GET /items/2 HTTP/1.1\r\n\r\n"
                              "GET /items/3 HTTP/1.1\r\n\r\n";

    // receive handles at most one request per call and returns how many bytes it used, so the
    // three pipelined requests need more calls; feedSession then consumes the rest.
    const auto used = s.session.receive (input.data(), input.size());
    EXPECT_LT (used, input.size());
    EXPECT_EQ (s.session.getAnsweredCount(), 1u);

    EXPECT_TRUE (feedSession (s.session, s.output, input.substr (used)));
    const auto replies = s.output.take();
    const auto first = replies.find ("item 1");
    const auto second = replies.find ("item 2");
    const auto third = replies.find ("item 3");
    EXPECT_NE (first, std::string::npos);
    EXPECT_LT (first, second);
    EXPECT_LT (second, third);
    EXPECT_NE (third, std::string::npos);
    EXPECT_FALSE (s.output.closed);
    // After the last answer the session waits for another request on the same connection.
    EXPECT_EQ (s.session.getPhase(), HttpSession::Phase::waitingForRequest);
}

// Who closes: the client (Connection: close, HTTP/1.0), the handler, or the
// server after an error; "Connection: close" is announced only to a client
// that expected the connection to stay.
TEST (HttpSession, ClosesWhenTheClientOrTheAnswerSaysSo)
{
    const auto router = makeRouter();

    struct Case
    {
        const char* request;
        bool closes;
        bool announced;
    };

    // Announced means "Connection: close" appears in the reply. A client that already asked to
    // close, explicitly or through HTTP/1.0's default, is not told; HTTP/1.0 with keep-alive stays
    // open. Handler close, handler failure, an Upgrade request and a body over the 1000-byte limit
    // all close and announce it.
    const Case cases[] = {
        { "GET /items/1 HTTP/1.1\r\n\r\n", false, false },
        { "GET /items/1 HTTP/1.1\r\nConnection: close\r\n\r\n", true, false },
        { "GET /items/1 HTTP/1.0\r\n\r\n", true, false },
        { "GET /items/1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, false },
        { "GET /close HTTP/1.1\r\n\r\n", true, true },
        { "GET /throws HTTP/1.1\r\n\r\n", true, true },
        { "GET /bad-header HTTP/1.1\r\n\r\n", true, true },
        { "GET /items/1 HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", true, true },
        { "GET /items/1 HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        SessionUnderTest s (router);
        const auto reply = s.exchange (c.request);
        EXPECT_EQ (s.output.closed, c.closes);
        EXPECT_EQ (reply.find ("Connection: close") != std::string::npos, c.announced);
        EXPECT_EQ (s.session.getPhase() == HttpSession::Phase::closed, c.closes);
    }
}

// Both a throwing handler and one that set a header containing CR LF become a plain 500. The check
// on "Injected" shows that none of the handler's fields reach the wire.
TEST (HttpSession, HandlerFailuresBecome500WithoutTheirOutput)
{
    const auto router = makeRouter();

    for (const char* path : { "/throws", "/bad-header" })
    {
        SCOPED_TRACE (path);
        SessionUnderTest s (router);
        const auto reply = s.exchange (std::string ("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ (reply.rfind ("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
        EXPECT_EQ (reply.find ("Injected"), std::string::npos);
    }
}

// A body over the limit is refused once its header has arrived: 413 goes out
// before any body byte was sent, and the connection ends.
TEST (HttpSession, RefusesAnOversizedBodyBeforeItArrives)
{
    const auto router = makeRouter();
    SessionUnderTest s (router);

    // 1001 is one byte over smallLimits' 1000; the 413 is sent from the head alone, before any
    // body byte is fed.
    const auto reply = s.exchange ("POST /picture HTTP/1.1\r\nContent-Length: 1001\r\n\r\n");
    EXPECT_EQ (reply.rfind ("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
    EXPECT_TRUE (s.output.closed);

    // The body that follows is dropped unread.
    EXPECT_TRUE (feedSession (s.session, s.output, std::string (1001, 'x')));
    EXPECT_EQ (s.output.take(), "");
    // The buffered byte count stays below the 1001 bytes fed, so the body is discarded rather than
    // kept.
    EXPECT_LT (s.session.getBufferedBytes(), 1001u);
}

// With Expect: 100-continue the interim 100 goes out as soon as the head is complete, and the
// final answer follows once the 2 body bytes arrive.
TEST (HttpSession, SendsContinueBeforeTheBody)
{
    const auto router = makeRouter();
    SessionUnderTest s (router);

    EXPECT_EQ (s.exchange ("POST /picture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"),
               "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ (s.exchange ("{}"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");

    SessionUnderTest refused (router);
    // An oversized declared body gets 413 instead of 100 Continue.
    const auto reply = refused.exchange ("POST /picture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_EQ (reply.rfind ("HTTP/1.1 413 ", 0), 0u) << reply;
}

// The peer's end of input after a complete answer closes the output; sendsAfterClose of 0 shows
// that nothing was written after the close.
TEST (HttpSession, ClientEndClosesAfterTheAnswer)
{
    const auto router = makeRouter();
    SessionUnderTest s (router);
    EXPECT_NE (s.exchange ("GET /items/1 HTTP/1.1\r\n\r\n"), "");
    s.session.receiveEnd();
    EXPECT_TRUE (s.output.closed);
    EXPECT_EQ (s.output.sendsAfterClose, 0);
}

namespace
{
// Routes whose handler opens a stream and leaves it to the test.
struct StreamRoutes
{
    // The handler captures this and stores the stream in a shared_ptr, so the test can keep
    // writing and can observe the stream after the session is gone.
    StreamRoutes()
    {
        router.add ("GET", "^/events$", [this] (const HttpRequest&, HttpResponse& response)
        {
            response.setHeader ("Content-Type", "text/event-stream");
            stream = response.startStream();
            stream->write ("first");   // before the head has gone out
            // An empty write must produce nothing, because a zero-size chunk "0\r\n\r\n" would end
            // the chunked body; the expected reply holds only the "first" chunk.
            stream->write ("");        // nothing, and no end of the stream either
        });
    }

    HttpRouter router;
    std::shared_ptr<HttpStream> stream;
};
} // namespace

// A streamed answer: head with chunked coding, each write one chunk, in order,
// from any thread; close() sends the last chunk and ends the connection.
TEST (HttpSession, StreamsChunksInWriteOrder)
{
    StreamRoutes routes;
    SessionUnderTest s (routes.router);

    auto reply = s.exchange ("GET /events HTTP/1.1\r\n\r\n");
    // A streamed head gets Transfer-Encoding: chunked and Connection: close added after the
    // handler's own field, and the write made before the head went out follows it as one chunk,
    // "5" being its size in hex.
    EXPECT_EQ (reply, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      "5\r\nfirst\r\n");
    ASSERT_NE (routes.stream, nullptr);
    EXPECT_EQ (s.session.getPhase(), HttpSession::Phase::streaming);

    // Writes from another thread only queue data: pending bytes stay above zero until runPosted
    // runs the posted work, which sends the chunks in write order.
    std::thread writer ([&]
    {
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE (routes.stream->write (std::string (static_cast<std::size_t> (i % 20 + 1), static_cast<char> ('a' + i % 26))));
    });
    writer.join();

    EXPECT_GT (routes.stream->getPendingBytes(), 0u);
    s.output.runPosted();
    EXPECT_EQ (routes.stream->getPendingBytes(), 0u);

    std::string expected;
    for (int i = 0; i < 100; ++i)
    {
        const auto size = static_cast<std::size_t> (i % 20 + 1);
        char hex[8];
        // Chunk sizes are written in lowercase hex, for example size 10 becomes "a" and size 16
        // becomes "10".
        std::snprintf (hex, sizeof (hex), "%zx", size);
        expected += std::string (hex) + "\r\n" + std::string (size, static_cast<char> ('a' + i % 26)) + "\r\n";
    }

    EXPECT_EQ (s.output.take(), expected);

    // Input during a stream is ignored.
    EXPECT_TRUE (feedSession (s.session, s.output, "GET /events HTTP/1.1\r\n\r\n"));
    EXPECT_EQ (s.output.take(), "");

    // After close the stream reports closed and refuses writes at once, while the last chunk
    // "0\r\n\r\n" and the end of the connection go out only when runPosted runs.
    routes.stream->close();
    EXPECT_FALSE (routes.stream->isOpen());
    EXPECT_FALSE (routes.stream->write ("late"));
    s.output.runPosted();
    EXPECT_EQ (s.output.take(), "0\r\n\r\n");
    EXPECT_TRUE (s.output.closed);
    EXPECT_EQ (s.output.sendsAfterClose, 0);
}

// An HTTP/1.0 client gets the stream's bytes without chunk framing or Transfer-Encoding, and
// closing the connection marks the end of the body.
TEST (HttpSession, StreamsToHttp10WithoutChunks)
{
    StreamRoutes routes;
    SessionUnderTest s (routes.router);

    const auto reply = s.exchange ("GET /events HTTP/1.0\r\n\r\n");
    EXPECT_EQ (reply, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nfirst");
    routes.stream->write ("second");
    routes.stream->close();
    s.output.runPosted();
    EXPECT_EQ (s.output.take(), "second");
    EXPECT_TRUE (s.output.closed);
}

TEST (HttpSession, StreamEndsWhenTheClientGoesAway)
{
    StreamRoutes routes;

    {
        SessionUnderTest s (routes.router);
        s.exchange ("GET /events HTTP/1.1\r\n\r\n");
        ASSERT_TRUE (routes.stream->isOpen());
        // End of input from the client closes the stream as well as the output.
        s.session.receiveEnd();
        EXPECT_FALSE (routes.stream->isOpen());
        EXPECT_TRUE (s.output.closed);
    }

    // The stream outlives its session here, and writes to it return false.
    EXPECT_FALSE (routes.stream->write ("nobody listens"));

    // A stream whose connection is gone (server stopped) is closed as well.
    StreamRoutes other;
    auto s = std::make_unique<SessionUnderTest> (other.router);
    s->exchange ("GET /events HTTP/1.1\r\n\r\n");
    // Destroying the session while its stream is open closes the stream too.
    s.reset();
    EXPECT_FALSE (other.stream->isOpen());
    EXPECT_FALSE (other.stream->write ("x"));
}
