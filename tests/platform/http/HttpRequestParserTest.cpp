/*
 * Tests an incremental HTTP/1.x request parser that is fed raw bytes through parse(), which
 * returns how many bytes it consumed. Parsing halts after each complete request until
 * takeRequest() hands it over, so pipelined requests come out one at a time. The tests check that
 * results do not depend on how the bytes are split, and cover the parsing phases, keep-alive,
 * 100-continue and the error statuses. They also check how body bytes are charged to a shared
 * HttpBodyBudget, and how an allocation failure ends a single request.
 */
#include "platform/http/HttpRequestParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
// Only the body limit is changed; the target, field-count and header-size refusals below rely on
// the other limits keeping their default values.
HttpRequestParser::Limits limitsWithBody (std::size_t maxBody)
{
    HttpRequestParser::Limits limits;
    limits.maxBodySize = maxBody;
    return limits;
}

// Feeds the text in slices of the given size; returns the requests parsed.
std::vector<HttpRequest> parseInSlices (HttpRequestParser& parser, const std::string& text, std::size_t segment)
{
    std::vector<HttpRequest> requests;
    // Bytes the parser did not consume stay here and are offered again, ahead of the next slice,
    // so a request split anywhere is still seen whole.
    std::string pending;

    for (std::size_t offset = 0; offset < text.size(); offset += segment)
    {
        pending += text.substr (offset, segment);

        // After a request is taken, the bytes left over may already hold the next request, so
        // parsing is retried before another slice is appended.
        for (;;)
        {
            const auto used = parser.parse (pending.data(), pending.size());
            // The parser reports consumed bytes from the front; erasing them keeps pending aligned
            // with where the parser stands.
            pending.erase (0, used);

            if (parser.hasRequest())
            {
                requests.push_back (parser.takeRequest());
                continue;
            }

            // A failed parser consumes nothing more, so looping on would never end; the caller's
            // size check then reports the shortfall.
            if (parser.hasFailed())
                return requests;

            break;
        }
    }

    return requests;
}

// The first body is 11 bytes and contains a CRLF, so it must be read by Content-Length rather than
// by lines. The second is chunked, 5 + 7 = 12 bytes giving "hello, world", with a chunk extension
// to skip and a trailer field that must not join the headers.
const std::string twoRequests =
    "POST /upload/one?size=big&x=%20 HTTP/1.1\r\n"
    "Host: example\r\n"
    "content-type: application/json\r\n"
    "X-Multi: a\r\n"
    "X-Multi: b\r\n"
    "Content-Length: 11\r\n"
    "\r\n"
    "{\"a\":\"x\r\n\"}"
    "PUT /chunked HTTP/1.1\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n"
    "5\r\nhello\r\n"
    "7;ext=1\r\n, world\r\n"
    "0\r\n"
    "Trailer-Field: dropped\r\n"
    "\r\n";
} // namespace

// Whatever the split of the bytes, the same two requests come out.
TEST (HttpRequestParser, SameRequestsWhateverTheSplit)
{
    // Every slice size from 1 byte to the whole text, so each split point in the head, body, chunk
    // sizes and CRLFs falls on a slice boundary in at least one round.
    for (std::size_t segment = 1; segment <= twoRequests.size(); ++segment)
    {
        SCOPED_TRACE ("slice size " + std::to_string (segment));
        HttpRequestParser parser (limitsWithBody (1000));
        const auto requests = parseInSlices (parser, twoRequests, segment);

        ASSERT_EQ (requests.size(), 2u);
        ASSERT_FALSE (parser.hasFailed());

        const auto& first = requests[0];
        EXPECT_EQ (first.method, "POST");
        EXPECT_EQ (first.target, "/upload/one?size=big&x=%20");
        EXPECT_EQ (first.path, "/upload/one");
        EXPECT_EQ (first.query, "size=big&x=%20");
        EXPECT_EQ (first.httpMajor, 1);
        EXPECT_EQ (first.httpMinor, 1);
        EXPECT_EQ (first.body, "{\"a\":\"x\r\n\"}");
        // Five fields, the two X-Multi lines counted separately; lookups ignore case, as the
        // differently cased names below show.
        EXPECT_EQ (first.headers.size(), 5u);
        EXPECT_EQ (first.headers.get ("Content-Type"), "application/json");
        EXPECT_EQ (first.headers.get ("HOST"), "example");
        EXPECT_EQ (first.headers.getAll ("x-multi"), (std::vector<std::string> { "a", "b" }));

        const auto& second = requests[1];
        EXPECT_EQ (second.method, "PUT");
        EXPECT_EQ (second.path, "/chunked");
        EXPECT_EQ (second.query, "");
        EXPECT_EQ (second.body, "hello, world");
        EXPECT_FALSE (second.headers.contains ("Trailer-Field"));
        EXPECT_TRUE (parser.isIdle());
    }
}

// Parsing stops after each complete request, so the caller answers one at a time.
TEST (HttpRequestParser, StopsAfterEachRequest)
{
    HttpRequestParser parser (limitsWithBody (1000));
    // One call over both requests stops at the end of the first, so the unconsumed part starts
    // with the second request line.
    const auto used = parser.parse (twoRequests.data(), twoRequests.size());

    ASSERT_TRUE (parser.hasRequest());
    EXPECT_EQ (twoRequests.substr (used, 4), "PUT ");
    EXPECT_EQ (parser.parse (twoRequests.data() + used, twoRequests.size() - used), 0u)
        << "nothing is parsed while a request waits to be taken";

    EXPECT_EQ (parser.takeRequest().method, "POST");
    // Once the first request is taken, the rest of the text is exactly the second request.
    const auto rest = parser.parse (twoRequests.data() + used, twoRequests.size() - used);
    EXPECT_EQ (used + rest, twoRequests.size());
    ASSERT_TRUE (parser.hasRequest());
    EXPECT_EQ (parser.takeRequest().method, "PUT");
}

TEST (HttpRequestParser, PhasesOfARequest)
{
    HttpRequestParser parser (limitsWithBody (100));
    EXPECT_TRUE (parser.isIdle());

    // Without the blank line the head is unfinished; the "\r\n" fed next ends it, and "ab" leaves
    // the body 2 bytes short of the declared 4.
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n";
    parser.parse (head.data(), head.size());
    EXPECT_FALSE (parser.isIdle());
    EXPECT_FALSE (parser.isReadingBody());

    parser.parse ("\r\nab", 4);
    EXPECT_TRUE (parser.isReadingBody());

    parser.parse ("cd", 2);
    ASSERT_TRUE (parser.hasRequest());
    EXPECT_EQ (parser.takeRequest().body, "abcd");
    EXPECT_TRUE (parser.isIdle());
}

TEST (HttpRequestParser, KeepAliveFollowsVersionAndConnectionField)
{
    struct Case
    {
        const char* text;
        bool keepAlive;
    };

    // HTTP/1.1 stays open unless Connection says close, in any case; HTTP/1.0 closes unless it
    // asks for keep-alive.
    const Case cases[] = {
        { "GET / HTTP/1.1\r\n\r\n", true },
        { "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false },
        { "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false },
        { "GET / HTTP/1.0\r\n\r\n", false },
        { "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HttpRequestParser parser (limitsWithBody (100));
        const std::string text = c.text;
        parser.parse (text.data(), text.size());
        ASSERT_TRUE (parser.hasRequest());
        parser.takeRequest();
        EXPECT_EQ (parser.keepAlive(), c.keepAlive);
    }
}

TEST (HttpRequestParser, ContinueIsWantedOnlyForAnAcceptableBody)
{
    struct Case
    {
        const char* text;
        bool wanted;
    };

    // A continue is wanted only for HTTP/1.1 with the expectation (any case) and a body to come,
    // either chunked or of nonzero length within the limit; a length of 101 over the limit of 100
    // is refused instead.
    const Case cases[] = {
        { "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", true },
        { "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", true },
        { "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false },
        { "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", false },
        { "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", false },
        { "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HttpRequestParser parser (limitsWithBody (100));
        const std::string text = c.text;
        parser.parse (text.data(), text.size());
        EXPECT_EQ (parser.takeContinueRequest(), c.wanted);
        EXPECT_FALSE (parser.takeContinueRequest()) << "reported once";
    }
}

// Bad or oversized requests are refused with the status that says why, and a
// body over the limit is refused from its declared length alone.
TEST (HttpRequestParser, RefusesWhatBreaksTheLimitsOrTheSyntax)
{
    // 4097 characters for the target and 101 fields, each just past what the parser accepts.
    const std::string longTarget = "/" + std::string (4096, 'a');
    std::string manyFields;

    for (int i = 0; i < 101; ++i)
        manyFields += "X-F" + std::to_string (i) + ": v\r\n";

    struct Case
    {
        std::string name;
        std::string text;
        int status;
    };

    // The chunked case declares no length: two 64-byte chunks make 128 bytes, so it is refused
    // only once the running total passes 100. The 14-digit length must come out as 413 rather than
    // a syntax error.
    const Case cases[] = {
        { "declared body one byte over", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413 },
        { "declared body far over", "POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", 413 },
        { "chunked body over", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string (64, 'x') + "\r\n40\r\n" + std::string (64, 'x') + "\r\n", 413 },
        { "target too long", "GET " + longTarget + " HTTP/1.1\r\n\r\n", 414 },
        { "too many fields", "GET / HTTP/1.1\r\n" + manyFields + "\r\n", 431 },
        { "header too large", "GET / HTTP/1.1\r\nX-Big: " + std::string (90 * 1024, 'v') + "\r\n\r\n", 431 },
        { "not HTTP", "HELLO THERE\r\n\r\n", 400 },
        { "bad content length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400 },
        { "two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400 },
        { "length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400 },
        { "bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400 },
        { "line break in field name", "GET / HTTP/1.1\r\nBad\rName: x\r\n\r\n", 400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpRequestParser parser (limitsWithBody (100));
        parser.parse (c.text.data(), c.text.size());

        EXPECT_FALSE (parser.hasRequest());
        ASSERT_TRUE (parser.hasFailed());
        EXPECT_EQ (parser.getErrorStatus(), c.status);
        EXPECT_FALSE (parser.getErrorText().empty());
        // A refused body is not held; a refused head is bounded by the header limit.
        EXPECT_LT (parser.getBufferedBytes(), c.status == 413 ? 1024u : 100u * 1024u);
        // A failed parser stays failed and consumes no further input.
        EXPECT_EQ (parser.parse (c.text.data(), c.text.size()), 0u) << "nothing more after an error";
    }
}

TEST (HttpRequestParser, BodyOfExactlyTheLimitIsAccepted)
{
    HttpRequestParser parser (limitsWithBody (100));
    // The limit is inclusive: a body of exactly 100 bytes under a limit of 100 passes.
    const std::string text = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string (100, 'b');
    parser.parse (text.data(), text.size());
    ASSERT_TRUE (parser.hasRequest());
    EXPECT_EQ (parser.takeRequest().body, std::string (100, 'b'));
}

// A body is held as it arrives, whatever length it announces: what it holds
// runs ahead of what has arrived by no more than a quarter (or 64 KiB), it is
// charged to the budget while it is received and while it is answered, and
// it comes out whole.
TEST (HttpRequestParser, HoldsABodyAsItArrivesAndChargesItsBudget)
{
    struct Case
    {
        const char* name;
        std::string head;
        std::size_t size;      // body bytes, sent in 100 KiB slices
        bool chunked;
        bool completes;        // the body sent is all it announced
    };

    const std::size_t mib = 1024 * 1024;
    // 3072000 is exactly 30 slices of 102400 bytes, so the body sent matches the length announced;
    // 3 MiB is not a multiple, so the first case sends 31 full slices, 3174400 bytes, far below
    // its 64 MiB.
    const Case cases[] = {
        { "announcing 64 MiB, sending 3 MiB", "POST / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", 3 * mib, false, false },
        { "announcing what it sends", "POST / HTTP/1.1\r\nContent-Length: 3072000\r\n\r\n", 3072000, false, true },
        { "chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 3072000, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HttpBodyBudget budget;
        HttpRequestParser parser (limitsWithBody (64 * mib), &budget);
        ASSERT_EQ (parser.parse (c.head.data(), c.head.size()), c.head.size());
        // No budget is taken until body bytes arrive, however large the announced length.
        EXPECT_EQ (budget.getHeld(), 0u) << "charged for the length announced";

        std::string sent;
        const std::size_t slice = 100 * 1024;

        for (std::size_t at = 0; at < c.size; at += slice)
        {
            // Each slice gets its own letter, cycling through a to z, so a slice stored out of
            // order fails the final comparison.
            auto piece = std::string (slice, static_cast<char> ('a' + (at / slice) % 26));
            sent += piece;

            if (c.chunked)
            {
                char size[32];
                // The chunk size line is hexadecimal: 102400 bytes is written "19000".
                std::snprintf (size, sizeof (size), "%zx\r\n", piece.size());
                piece = size + piece + "\r\n";
            }

            ASSERT_EQ (parser.parse (piece.data(), piece.size()), piece.size());
            const auto held = parser.getBodyBytesHeld();
            EXPECT_GE (held, sent.size());
            // The allowed overshoot is the larger of 64 KiB and a quarter of what was sent: after
            // 100 KiB up to 164 KiB may be held, after 3000 KiB up to 3750 KiB.
            EXPECT_LE (held, sent.size() + std::max<std::size_t> (64 * 1024, sent.size() / 4)) << "after " << sent.size();
            // With one parser on the budget, the budget's figure equals what this parser holds.
            EXPECT_EQ (budget.getHeld(), held);
        }

        if (! c.completes)
        {
            // Dropping a body that never completes gives everything back.
            parser.dropBody();
            EXPECT_EQ (budget.getHeld(), 0u);
            continue;
        }

        if (c.chunked)
            parser.parse ("0\r\n\r\n", 5);

        ASSERT_TRUE (parser.hasRequest());
        const auto request = parser.takeRequest();
        EXPECT_TRUE (request.body == sent);
        EXPECT_EQ (budget.getHeld(), sent.size()) << "the body is counted while it is answered";
        EXPECT_LE (budget.getPeak(), sent.size() + sent.size() / 4);
        // The taken body stays charged until released here, not when takeRequest() returns.
        parser.releaseTakenBody();
        EXPECT_EQ (budget.getHeld(), 0u);
    }
}

// Memory running out while a body arrives fails that request with 503, keeps
// nothing, and gives back what the body held; the next parser is unaffected.
TEST (HttpRequestParser, MemoryRunningOutFailsTheRequest)
{
    HttpBodyBudget budget;
    HttpRequestParser parser (limitsWithBody (1024 * 1024), &budget);
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 300000\r\n\r\n";
    const std::string body (300000, 'z');
    parser.parse (head.data(), head.size());
    // After 100000 bytes the parser holds at most 100000 + 65536 bytes, so the remaining 200000
    // force a further allocation, which is the one made to fail.
    parser.parse (body.data(), 100000);
    ASSERT_GT (budget.getHeld(), 0u);

    HttpBodyBuffer::failNextAllocationForTesting();
    parser.parse (body.data() + 100000, 200000);

    ASSERT_TRUE (parser.hasFailed());
    EXPECT_EQ (parser.getErrorStatus(), 503);
    EXPECT_FALSE (parser.hasRequest());
    // Everything the failed body held goes back to the shared budget.
    EXPECT_EQ (budget.getHeld(), 0u);
    EXPECT_EQ (parser.getBodyBytesHeld(), 0u);

    // A fresh parser on the same budget takes all 300000 bytes, so the forced failure touched a
    // single allocation and left no charge behind.
    HttpRequestParser next (limitsWithBody (1024 * 1024), &budget);
    const auto text = head + body;
    next.parse (text.data(), text.size());
    ASSERT_TRUE (next.hasRequest());
    EXPECT_EQ (next.takeRequest().body.size(), body.size());
}
