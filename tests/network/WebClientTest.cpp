/*
 * Tests the client layer that talks to the web service. It covers building addresses from a scoped
 * service base, encoding ids into path segments, and recognising the service's own address. It
 * also covers copying request templates, writing header lines and JSON bodies, and sending real
 * HTTP requests to local fake servers. Tests on the WebClient fixture point the base at a
 * FakeWebService for their lifetime, so makeApiUrl and makeWebUrl reach the fake. Other tests set
 * their own scoped base for a header-recording server, a closed port or a TLS server. Each answer
 * is checked by status, body, errorText and parsed json, and the fakes' received lists show what
 * actually went over the wire.
 */
#include <gtest/gtest.h>

#include "platform/webview/VarJsonWriter.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"
#include "support/FakeWebService.h"
#include "support/HeaderLineService.h"
#include "support/SelfSignedCertificate.h"

#include <atomic>

using veltrix::test::closedPort;
using veltrix::test::FakeWebService;
using veltrix::test::HeaderLineService;
using veltrix::test::ScopedWebServiceBase;

namespace
{
// The template as the processor builds it.
WebRequest makeTemplate (const juce::String& authorization)
{
    // Content-Type is set before Authorization, and later tests expect getAllKeys and
    // makeHeaderLines to keep that order. An empty authorization still adds the key with an empty
    // value.
    WebRequest t;
    t.setHeader ("Content-Type", "application/json");
    t.setHeader ("Authorization", authorization);
    return t;
}

// A port nothing listens on.
struct WebClient : ::testing::Test
{
    // base is declared after service because its initializer reads service.baseUrl(), and members
    // are constructed in declaration order.
    FakeWebService service;
    ScopedWebServiceBase base { service.baseUrl() };
};
} // namespace

// The builders append to the base text as given. makeApiUrl inserts "/api/v1" before the path, a
// trailing slash in the path is kept, and the socket address swaps the https scheme for wss and
// appends "/socket".
TEST (WebAddresses, AreBuiltFromTheBaseUnchanged)
{
    ScopedWebServiceBase base ("https://service.test");

    EXPECT_EQ (makeBaseUrl(), "https://service.test");
    EXPECT_EQ (makeWebUrl ("/"), "https://service.test/");
    EXPECT_EQ (makeApiUrl ("/projects"), "https://service.test/api/v1/projects");
    EXPECT_EQ (makeApiUrl ("/projects/"), "https://service.test/api/v1/projects/");
    EXPECT_EQ (makeSocketUrl(), "wss://service.test/socket");
}

// Unreserved characters pass through unchanged. Slash, question mark, hash, space and percent
// become percent escapes, so the id stays inside one segment. Non-ASCII text is escaped byte by
// byte of its UTF-8 form, and ".." is left literal.
TEST (WebAddresses, AnIdIsEncodedAsOnePathSegment)
{
    const struct { const char* id; const char* encoded; } cases[] = {
        { "abc-123_X.y~z", "abc-123_X.y~z" },
        { "a/b", "a%2Fb" },
        { "a?b", "a%3Fb" },
        { "a#b", "a%23b" },
        { "a b", "a%20b" },
        { "a%b", "a%25b" },
        { "Caf\xc3\xa9", "Caf%C3%A9" },
        { "..", ".." },
    };
    // fromUTF8 makes the non-ASCII case be read as UTF-8. The raw id is streamed on failure so the
    // failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ (encodeUrlPathSegment (juce::String::fromUTF8 (c.id)), c.encoded) << c.id;
}

TEST (WebAddresses, OnlyTheServiceItselfCountsAsItsAddress)
{
    ScopedWebServiceBase base ("https://service.test");

    // Accepted: the exact scheme and host, bare, with a trailing slash, with a path, or with a
    // query.
    for (const auto* address : { "https://service.test", "https://service.test/", "https://service.test/api/v1/me",
                                 "https://service.test?x=1" })
        EXPECT_TRUE (isWebServiceAddress (address)) << address;

    // Rejected: hosts that only begin with the service host, another scheme, a userinfo part
    // before '@' so the real host is the one after it, the service address inside another URL's
    // path, another port, and the empty string.
    for (const auto* address : { "https://service.test.evil.example/", "https://service.tester/", "http://service.test/",
                                 "https://service.test@evil.example/", "https://other.test/https://service.test/",
                                 "https://service.test:444/", "" })
        EXPECT_FALSE (isWebServiceAddress (address)) << address;
}

TEST (WebRequests, BuildersCopyTheBaseAndSetMethodAndAddress)
{
    auto base = makeTemplate ("Bearer t");
    base.jsonBody.setProperty ("kept", 1);

    // The builder result carries the template's headers in their original order and its
    // Authorization value.
    const auto get = makeGetRequest (base, "https://service.test/a");
    EXPECT_EQ (get.method, "GET");
    EXPECT_EQ (get.urlText, "https://service.test/a");
    EXPECT_EQ (get.headers.getAllKeys().joinIntoString (","), "Content-Type,Authorization");
    EXPECT_EQ (get.headers["Authorization"], "Bearer t");

    auto post = makePostRequest (base, "https://service.test/b");
    EXPECT_EQ (post.method, "POST");
    // The base's method is still empty after both builders ran, so they worked on copies rather
    // than on the template.
    EXPECT_TRUE (base.method.isEmpty());

    // A property holding an object is shared between copies.
    auto* inner = new juce::DynamicObject();
    // withBodyField changes the request passed in and also returns it. Both changed and post then
    // refer to the same inner object, so setting title afterwards is seen through either one.
    const auto changed = withBodyField (post, "project", juce::var (inner));
    inner->setProperty ("title", "T");
    EXPECT_EQ (changed.jsonBody.getProperty ("project").getDynamicObject(), inner);
    EXPECT_EQ (post.jsonBody.getProperty ("project")["title"].toString(), "T");
    // base never sees the new field, so post's jsonBody is an object of its own rather than one
    // shared with the template.
    EXPECT_FALSE (base.jsonBody.hasProperty ("project"));

    // The returned copy is discarded, yet post is still changed in place: "kept" goes from 1 to 2
    // in post while base keeps 1.
    withBodyField (post, "kept", 2);
    EXPECT_EQ ((int) post.jsonBody.getProperty ("kept"), 2);
    EXPECT_EQ ((int) base.jsonBody.getProperty ("kept"), 1);
}

TEST (WebRequests, HeaderLinesKeepOrderAndEmptyValues)
{
    auto request = makeTemplate ("");
    // Every header, including the last, ends in "\n". An empty value still gives a line with
    // nothing after ": ".
    EXPECT_EQ (makeHeaderLines (request.headers), "Content-Type: application/json\nAuthorization: \n");

    // Setting an existing key replaces its value where it stands, so Authorization stays second
    // and the new X-Extra is appended after it.
    request.setHeader ("Authorization", "Bearer abc");
    request.setHeader ("X-Extra", "1");
    EXPECT_EQ (makeHeaderLines (request.headers), "Content-Type: application/json\nAuthorization: Bearer abc\nX-Extra: 1\n");
}

TEST (WebRequests, BodyTextIsMultiLineUtf8WithNestedObjectsTwoSpacesDeeper)
{
    juce::DynamicObject body;
    body.setProperty ("version_id", "v1");
    auto* track = new juce::DynamicObject();
    track->setProperty ("title", juce::String::fromUTF8 ("Caf\xc3\xa9 \"A\"\n"));
    track->setProperty ("n", 2.5);
    body.setProperty ("track", juce::var (track));
    body.setProperty ("list", juce::Array<juce::var> { 1, true });

    // The multi-line layout uses CRLF line ends and two spaces per nesting level. It keeps
    // insertion order and puts one array element per line, with no line end after the closing
    // brace. Quotes and the newline inside the string are escaped, non-ASCII bytes are written
    // unchanged, and 2.5 stays a decimal.
    EXPECT_EQ (toJsonText (body, JsonLayout::multiLine),
               "{\r\n"
               "  \"version_id\": \"v1\",\r\n"
               "  \"track\": {\r\n"
               "    \"title\": \"Caf\xc3\xa9 \\\"A\\\"\\n\",\r\n"
               "    \"n\": 2.5\r\n"
               "  },\r\n"
               "  \"list\": [\r\n"
               "    1,\r\n"
               "    true\r\n"
               "  ]\r\n"
               "}");
}

TEST (WebClientHeaderLines, TheServiceSeesTheTemplateHeaderLines)
{
    // HeaderLineService records each request's raw header lines, so the test sees exactly what the
    // client put on the wire.
    HeaderLineService service;
    ScopedWebServiceBase base (service.baseUrl());
    service.answer ("GET", "/api/v1/me", 200, "{\"user\":{}}");
    service.answer ("POST", "/api/v1/projects/", 201, "{\"id\":\"p9\"}");

    const struct { const char* authorization; const char* line; } cases[] = {
        { "", "Authorization:" },                      // libcurl's form of an empty value
        { "Bearer tok-1", "Authorization: Bearer tok-1" },
    };

    // Each case sends the same GET, differing only in the Authorization value.
    for (const auto& c : cases)
    {
        auto request = makeGetRequest (makeTemplate (c.authorization), makeApiUrl ("/me"));
        const auto response = sendRequest (request);

        EXPECT_EQ (response.statusCode, 200);
        EXPECT_EQ (response.body, "{\"user\":{}}");
        EXPECT_TRUE (response.errorText.isEmpty());
        EXPECT_TRUE (response.json["user"].isObject());
        // sendRequest also stores the answer in the request it was given, so request.response
        // holds the same body as the returned value.
        EXPECT_EQ (request.response.body, response.body);

        // back() is the request this iteration just sent.
        const auto received = service.received().back();
        EXPECT_EQ (received.method, "GET");
        EXPECT_EQ (received.target, "/api/v1/me");
        const auto& lines = received.headerLines;
        EXPECT_NE (std::find (lines.begin(), lines.end(), "Content-Type: application/json"), lines.end());
        EXPECT_NE (std::find (lines.begin(), lines.end(), c.line), lines.end());
        // The empty case comes back as an empty value rather than a missing header, so an empty
        // authorization is still sent.
        EXPECT_EQ (received.header ("Authorization"), c.authorization);
        // rfind with start position 0 tests for a prefix. A count of exactly one shows the header
        // is never sent twice.
        EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("Authorization", 0) == 0; }), 1);
    }

    // A header holding a line break is not sent, so it cannot add header lines.
    auto injected = makeGetRequest (makeTemplate ("Bearer a\r\nX-Injected: 1"), makeApiUrl ("/me"));
    // The request still goes through. Only the header with the line break is dropped, while the
    // template's other header is still sent.
    EXPECT_EQ (sendRequest (injected).statusCode, 200);
    // "<absent>" is what received.header gives for a header that was not sent at all.
    EXPECT_EQ (service.received().back().header ("X-Injected"), "<absent>");
    EXPECT_EQ (service.received().back().header ("Authorization"), "<absent>");
    EXPECT_EQ (service.received().back().header ("Content-Type"), "application/json");

    // A POST without body properties goes without a body.
    auto post = makePostRequest (makeTemplate (""), makeApiUrl ("/projects/"));
    EXPECT_EQ (sendRequest (post).statusCode, 201);
    const auto received = service.received().back();
    EXPECT_EQ (received.method, "POST");
    // With an empty body object no Content-Length line is sent, yet the template's Content-Type
    // still is.
    EXPECT_EQ (received.header ("Content-Length"), "<absent>");
    EXPECT_EQ (received.header ("Content-Type"), "application/json");
}

TEST_F (WebClient, PutSendsItsBodyAsJson)
{
    service.answer ("PUT", "/api/v1/pictures/x", 201, "{\"id\":\"x\"}");

    // The PUT is built by setting method and address on the template directly, since no builder is
    // used for this verb.
    auto put = makeTemplate ("Bearer t");
    put.method = "PUT";
    put.urlText = makeApiUrl ("/pictures/x");
    withBodyField (put, "project_id", "p1");
    EXPECT_EQ (sendRequest (put).statusCode, 201);

    const auto puts = service.received ("PUT", "/api/v1/pictures/x");
    // Exactly one PUT arrived, so the 201 answer caused no second attempt.
    ASSERT_EQ (puts.size(), 1u);
    // The body is the multi-line layout with CRLF line ends and two-space indentation.
    EXPECT_EQ (puts[0].body, "{\r\n  \"project_id\": \"p1\"\r\n}");
    EXPECT_EQ (puts[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (puts[0].header ("Authorization"), "Bearer t");
}

TEST_F (WebClient, AnswersThatAreNotJsonKeepStatusAndBody)
{
    service.answer ("GET", "/api/v1/me", 401, "<html>no</html>", "text/html");
    service.answer ("GET", "/empty", 200, "", "text/plain");
    service.answer ("GET", "/null", 200, "null");

    auto refused = makeGetRequest (makeTemplate (""), makeApiUrl ("/me"));
    // A 401 with an HTML body keeps its status, body and Content-Type header, and its json stays
    // void.
    const auto r = sendRequest (refused);
    EXPECT_EQ (r.statusCode, 401);
    EXPECT_EQ (r.body, "<html>no</html>");
    EXPECT_FALSE (r.errorText.isEmpty());
    // The error text differs from the generic connection-failure text, so an answer from the
    // server can be told apart from no answer.
    EXPECT_NE (r.errorText, webRequestFailedText);
    EXPECT_TRUE (r.json.isVoid());
    EXPECT_EQ (r.headers["Content-Type"], "text/html");

    auto empty = makeGetRequest (makeTemplate (""), makeWebUrl ("/empty"));
    // An empty 200 body counts as success: no error text, and json stays void.
    const auto e = sendRequest (empty);
    EXPECT_EQ (e.statusCode, 200);
    EXPECT_TRUE (e.body.isEmpty());
    EXPECT_TRUE (e.errorText.isEmpty());
    EXPECT_TRUE (e.json.isVoid());

    // The framework's parser reads objects and arrays only.
    auto null = makeGetRequest (makeTemplate (""), makeWebUrl ("/null"));
    const auto n = sendRequest (null);
    EXPECT_EQ (n.statusCode, 200);
    EXPECT_EQ (n.body, "null");
    // A body of "null" is kept as text but gives an error, because the parser only accepts a
    // top-level object or array.
    EXPECT_FALSE (n.errorText.isEmpty());
}

TEST (WebAnswers, AreReadAsTheFrameworkReadsJson)
{
    // Each case gives the raw answer bytes, whether an error text is expected, and the expected
    // json re-serialised on one line (empty when json stays void). Whitespace-only text counts
    // like an empty answer, while scalars, truncated objects and an empty key are errors.
    const struct { std::string bytes; bool error; const char* json; } cases[] = {
        { R"({"a":[1,2.5,true,null,"x"],"b":{"c":-3}})", false, R"({"a": [1, 2.5, true, null, "x"], "b": {"c": -3}})" },
        { "[]", false, "[]" },
        { "  \r\n", false, "" },
        { "null", true, "" },
        { "\"text\"", true, "" },
        { "12", true, "" },
        { "{\"a\":1", true, "" },
        { R"({"":1})", true, "" },
        { "[" + std::string (40, '9') + "]", false, "[1.0e40]" },   // no integer overflow
        { "[9223372036854775807, 2147483648]", false, "[9223372036854775807, 2147483648]" },
    };
    for (const auto& c : cases)
    {
        WebResponse response;
        // errorText is preset so each case shows it being cleared on success and replaced on
        // failure.
        response.errorText = "earlier";
        readAnswerText (response, c.bytes);
        // The body always keeps the answer bytes exactly, whatever the outcome of parsing.
        EXPECT_EQ (response.body.toStdString(), c.bytes);
        EXPECT_EQ (response.errorText.isNotEmpty(), c.error) << c.bytes << ": " << response.errorText;
        // Both the largest 64-bit integer and 2147483648, which is past the 32-bit range, come
        // back as exact integers. A 40-digit number, too large for any integer, is read as the
        // floating-point value 1.0e40.
        EXPECT_EQ (response.json.isVoid() ? std::string() : juce::JSON::toString (response.json, true).toStdString(), c.json) << c.bytes;
    }
}

TEST_F (WebClient, DeepAndMalformedAnswersAreReadWithoutHarm)
{
    // 200000 nested opening brackets: the test only requires that reading returns with an error,
    // void json and the full body.
    const std::string deep (200000, '[');
    service.answer ("GET", "/deep", 200, deep);
    // The explicit length of 18 makes the string hold exactly those bytes, including the
    // incomplete trailing ones.
    service.answer ("GET", "/bytes", 200, std::string ("{\"a\":\"\xc3\x28\xf0\x9f\x98\x80\xe2\x82\"}\xf0\x9f", 18), "application/octet-stream");

    auto deepRequest = makeGetRequest (makeTemplate (""), makeWebUrl ("/deep"));
    const auto d = sendRequest (deepRequest);
    EXPECT_EQ (d.statusCode, 200);
    EXPECT_EQ (d.body.length(), 200000);
    EXPECT_TRUE (d.json.isVoid());
    EXPECT_FALSE (d.errorText.isEmpty());

    auto bytesRequest = makeGetRequest (makeTemplate (""), makeWebUrl ("/bytes"));
    const auto b = sendRequest (bytesRequest);
    EXPECT_EQ (b.statusCode, 200);
    // A body that is neither valid UTF-8 nor JSON still comes back as text with status 200. The
    // expected string pins which bytes are replaced and which are kept.
    EXPECT_EQ (b.body.toStdString(), "{\"a\":\"\xef\xbf\xbd(\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd\"}\xef\xbf\xbd\xef\xbf\xbd");
}

TEST (WebClientWithoutService, NoAnswerGivesStatusZeroAndTheErrorText)
{
    // The base points at the port closedPort gives, where the test expects no connection to
    // succeed.
    const auto base = "http://127.0.0.1:" + std::to_string (closedPort());
    ScopedWebServiceBase scoped (base);

    auto request = makeGetRequest (makeTemplate (""), makeApiUrl ("/me"));
    // The body is preset so the test can see that a failed connection does not touch it.
    request.response.body = "earlier";
    const auto response = sendRequest (request);

    EXPECT_EQ (response.statusCode, 0);
    EXPECT_EQ (response.errorText, "HTTP request failed, check your internet connection");
    EXPECT_EQ (response.body, "earlier");   // left as it was
}

TEST_F (WebClient, AnswersOver64MiBAreNotReadWhole)
{
    // 64 MiB is 64 × 1024 × 1024 = 67,108,864 bytes.
    const std::size_t limit = 64u * 1024u * 1024u;
    // sized returns a handler that captures the size by value, so each route serves a body of its
    // own length.
    const auto sized = [] (std::size_t size)
    {
        return [size] (const httplib::Request&, httplib::Response& response)
        {
            response.status = 200;
            response.set_content (std::string (size, ' '), "text/plain");
        };
    };
    // /exact serves the limit itself with a known length and must be read whole. /over is one byte
    // longer and must be refused.
    service.on ("GET", "/exact", sized (limit));
    service.on ("GET", "/over", sized (limit + 1));

    // No length announced: the answer is cut off once it passes the limit.
    std::atomic<std::size_t> streamed { 0 };
    service.on ("GET", "/streamed", [&streamed] (const httplib::Request&, httplib::Response& response)
    {
        response.set_chunked_content_provider ("text/plain", [&streamed] (std::size_t, httplib::DataSink& sink)
        {
            // The 1 MiB chunk is built once and reused on every call.
            static const std::string chunk (1024 * 1024, ' ');
            // The server stops by itself at 80 MiB, which is past the 64 MiB limit. A client that
            // read everything would leave streamed at exactly 80 chunks of 1 MiB and fail the
            // final check.
            if (streamed >= 80u * 1024u * 1024u)
            {
                sink.done();
                return true;
            }
            streamed += chunk.size();
            // The write result is returned, so once the client has dropped the connection the
            // provider stops offering chunks.
            return sink.write (chunk.data(), chunk.size());
        });
    });

    auto exact = makeGetRequest (makeTemplate (""), makeWebUrl ("/exact"));
    const auto e = sendRequest (exact);
    EXPECT_EQ (e.statusCode, 200);
    EXPECT_EQ ((std::size_t) e.body.length(), limit);

    for (const auto* path : { "/over", "/streamed" })
    {
        auto request = makeGetRequest (makeTemplate (""), makeWebUrl (path));
        const auto r = sendRequest (request);
        EXPECT_EQ (r.statusCode, 0) << path;
        EXPECT_EQ (r.errorText, webRequestFailedText) << path;
        // Both oversized answers end as no answer: status 0, the generic error text, and nothing
        // of the body kept.
        EXPECT_TRUE (r.body.isEmpty()) << path;
    }
    EXPECT_LT (streamed.load(), 80u * 1024u * 1024u);
}

TEST_F (WebClient, TheTokenGoesOnlyToTheServiceItself)
{
    FakeWebService elsewhere;
    elsewhere.answer ("GET", "/landing", 200, "{}");
    // /away redirects to a different server, while /within redirects by a relative path to the
    // service's own /api/v1/me.
    service.on ("GET", "/away", [&elsewhere] (const httplib::Request&, httplib::Response& response)
    {
        response.set_redirect (elsewhere.baseUrl() + "/landing");
    });
    service.on ("GET", "/within", [] (const httplib::Request&, httplib::Response& response)
    {
        response.set_redirect ("/api/v1/me");
    });
    service.answer ("GET", "/api/v1/me", 200, "{}");

    const auto t = makeTemplate ("Bearer secret");

    // Sent straight to another address.
    auto direct = makeGetRequest (t, juce::String (elsewhere.baseUrl()) + "/landing");
    EXPECT_EQ (sendRequest (direct).statusCode, 200);

    // Redirected by the service to another address.
    auto redirected = makeGetRequest (t, makeWebUrl ("/away"));
    EXPECT_EQ (sendRequest (redirected).statusCode, 200);

    const auto landed = elsewhere.received ("GET", "/landing");
    // Two requests landed, one sent straight there and one following the redirect, and neither
    // carried the token.
    ASSERT_EQ (landed.size(), 2u);
    for (const auto& r : landed)
        EXPECT_FALSE (r.hasHeader ("Authorization")) << r.header ("Authorization");

    // A redirect within the service keeps it.
    auto within = makeGetRequest (t, makeWebUrl ("/within"));
    // Following a redirect within the service keeps the Authorization header on the redirected
    // request.
    EXPECT_EQ (sendRequest (within).statusCode, 200);
    const auto me = service.received ("GET", "/api/v1/me");
    ASSERT_EQ (me.size(), 1u);
    EXPECT_EQ (me[0].header ("Authorization"), "Bearer secret");
}

TEST (WebClientTls, ASelfSignedCertificateIsRefused)
{
    veltrix::test::SelfSignedCertificate certificate;
    httplib::SSLServer server (certificate.certificateFile.getFullPathName().toRawUTF8(),
                               certificate.keyFile.getFullPathName().toRawUTF8());
    ASSERT_TRUE (server.is_valid());
    server.Get ("/", [] (const httplib::Request&, httplib::Response& response) { response.set_content ("{}", "application/json"); });
    // bind_to_any_port returns the chosen port, and listen_after_bind then serves on a separate
    // thread until stop.
    const int port = server.bind_to_any_port ("127.0.0.1");
    std::thread thread ([&server] { server.listen_after_bind(); });

    const auto base = "https://127.0.0.1:" + std::to_string (port);

    // The server answers a client that does not check its certificate...
    httplib::SSLClient unchecked ("127.0.0.1", port);
    unchecked.enable_server_certificate_verification (false);
    // This control request, with certificate checking switched off, proves the server itself
    // answers.
    const auto control = unchecked.Get ("/");
    ASSERT_TRUE (control);
    EXPECT_EQ (control->status, 200);

    // ...and the plug-in's client refuses it.
    {
        // The inner block ends the scoped base before the server is stopped and its thread joined.
        ScopedWebServiceBase scoped (base);
        auto request = makeGetRequest (makeTemplate ("Bearer secret"), makeWebUrl ("/"));
        const auto response = sendRequest (request);
        // The same server refused by the client gives the same no-answer result as a closed port:
        // status 0, the generic text, and an empty body.
        EXPECT_EQ (response.statusCode, 0);
        EXPECT_EQ (response.errorText, "HTTP request failed, check your internet connection");
        EXPECT_TRUE (response.body.isEmpty());
    }

    server.stop();
    thread.join();
}
