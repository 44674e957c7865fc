/*
 * Runs a PageBridge against real HTTP clients on the loopback port to check its secret root, its
 * Host and Origin checks, its resource serving, native calls, event streams, large-event bodies,
 * kept messages and initialisation texts. Blocking client calls that need the message thread go
 * through offMessageThread, which pumps the loop while a worker thread waits. TestPage plays the
 * page's part for large events: it fetches a notice's body and rebuilds the text from the notice's
 * parts and the long strings it already holds. Later helpers open streams that report what a page
 * already handled, acknowledge messages and wait for disconnects, so tests can trace what each
 * reconnecting page is handed.
 */
#include "platform/webview/PageBridge.h"
#include "platform/webview/VarJsonWriter.h"

#include "editor/BridgeRequests.h"
#include "editor/EventStreamClient.h"
#include "network/RawHttpClient.h"
#include "support/TestHome.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using veltrix::test::runMessageLoopUntil;


namespace
{
// Two distinct client ids, each passed as the client query value. Streams and messages are routed
// per id, so using two ids shows what one page gets and the other does not.
constexpr const char* pageA = "pageAAAAAAAAAAAA";
constexpr const char* pageB = "pageBBBBBBBBBBBB";

std::string pathOf (const juce::String& root)
{
    // "http://127.0.0.1:PORT/<secret>/" -> "/<secret>/"
    const auto text = root.toStdString();
    return text.substr (text.find ('/', std::string ("http://").size()));
}

WebResource resourceOf (const std::string& text, const juce::String& mimeType)
{
    WebResource resource;
    resource.data.resize (text.size());

    // An empty vector's data() may be null, and memcpy with a null pointer is undefined even for
    // zero bytes, so the copy is skipped for empty text.
    if (! text.empty())
        std::memcpy (resource.data.data(), text.data(), text.size());
    resource.mimeType = mimeType;
    return resource;
}

// Runs a blocking client call on another thread while this (the message)
// thread keeps dispatching, as the bridge needs the message thread for its
// resource provider.
template <typename Call>
auto offMessageThread (Call&& call)
{
    // launch::async forces a separate thread, so the call really runs off the message thread while
    // this thread dispatches. The 20000 ms loop can time out with a failed expectation, but
    // future.get() still blocks until the call returns.
    auto future = std::async (std::launch::async, std::forward<Call> (call));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return future.wait_for (0s) == std::future_status::ready; }, 20000));
    return future.get();
}

httplib::Headers headersWith (const PageBridge& bridge, std::initializer_list<std::pair<std::string, std::string>> extra = {})
{
    httplib::Headers headers { { "Host", "127.0.0.1:" + std::to_string (bridge.getPort()) } };

    for (const auto& [name, value] : extra)
    {
        headers.erase (name);
        headers.emplace (name, value);
    }

    return headers;
}

// Gives -1 when no response came at all, so a refused connection never matches an expected status.
// It goes through offMessageThread because resource requests wait for the message thread.
int get (const PageBridge& bridge, const std::string& path, const httplib::Headers& headers)
{
    return offMessageThread ([&]
    {
        httplib::Client client ("127.0.0.1", bridge.getPort());
        const auto result = client.Get (path.c_str(), headers);
        return result ? result->status : -1;
    });
}

// Same request as get, but returns the whole result so tests can read the body and headers. It
// always sends the default Host and no Origin.
httplib::Result getResult (const PageBridge& bridge, const std::string& path)
{
    return offMessageThread ([&]
    {
        httplib::Client client ("127.0.0.1", bridge.getPort());
        return client.Get (path.c_str(), headersWith (bridge));
    });
}

// Runs on the calling thread with no loop pumping, which is only workable because message,
// acknowledge and initialised posts never wait for the message thread. Returns -1 when no response
// came.
int post (const PageBridge& bridge, const std::string& target, const std::string& body, const httplib::Headers& headers)
{
    // The server answers posts without the message thread.
    httplib::Client client ("127.0.0.1", bridge.getPort());
    const auto result = client.Post (target.c_str(), headers, body, "text/plain;charset=UTF-8");
    return result ? result->status : -1;
}

std::string messageTarget (const PageBridge& bridge, const std::string& clientId)
{
    return pathOf (bridge.getRoot()) + "__juce__/message?client=" + clientId;
}

// Posts one message as the page's bootstrap does.
int postMessage (const PageBridge& bridge, const std::string& clientId, const std::string& body)
{
    return post (bridge, messageTarget (bridge, clientId), body,
                 headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } }));
}

// Builds the message the page library posts to call a native function. paramsJson goes in as raw
// text, so it must already be JSON. invocation("add", "[2,40]", 7) gives
// {"eventId":"__juce__invoke","payload":{"name":"add","params":[2,40],"resultId":7}}.
std::string invocation (const std::string& name, const std::string& paramsJson, int resultId)
{
    return R"({"eventId":"__juce__invoke","payload":{"name":")" + name + R"(","params":)" + paramsJson
           + R"(,"resultId":)" + std::to_string (resultId) + "}}";
}

// Waits for the 200 status and then for the bridge to count a connected page.
std::unique_ptr<EventStreamClient> openStream (const PageBridge& bridge, const std::string& clientId)
{
    auto stream = std::make_unique<EventStreamClient> (bridge.getPort(),
                                                       pathOf (bridge.getRoot()) + "__juce__/events?client=" + clientId);
    EXPECT_EQ (stream->waitForStatus(), 200);
    // The condition is "more than zero", so when a second page opens it returns at once. Tests
    // that need both pages wait for a count of two themselves.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() > 0; }));
    return stream;
}

// Counts every event the stream has received so far, not only new ones. Callers pass a running
// total and get up to 10 seconds.
bool waitForEvents (const EventStreamClient& stream, std::size_t count)
{
    return runMessageLoopUntil ([&] { return stream.getEventCount() >= count; }, 10000);
}

// The page's side of large events, written for the tests from the bridge's
// description: fetches a notice's body and rebuilds the whole text from it and
// the strings this page holds, keeping what each event id's latest text used.
struct TestPage
{
    // The client id used in the body request; a body is served only to the page it was announced
    // for.
    std::string clientId;
    // Long strings the page keeps, keyed by the name the bridge gave each one in a notice's parts.
    std::map<std::string, std::string> held;
    // For each event id, the names its latest rebuilt text used. A string stays held only while
    // some event id's set contains it.
    std::map<std::string, std::set<std::string>> heldBy;
    // Size of the last body fetched. Tests bound it to see which long strings were sent again.
    std::size_t lastBodySize = 0;

    // The event's text, or nullopt (with a test failure) when it cannot be rebuilt.
    std::optional<std::string> rebuild (const PageBridge& bridge, const EventStreamClient::Event& event)
    {
        // An empty notice means the event carried its payload directly, so there is nothing to
        // rebuild.
        if (event.noticeJson.empty())
        {
            ADD_FAILURE() << "the event was sent whole";
            return std::nullopt;
        }

        // The notice's "body" number selects the body to fetch. at("body") throws if a notice
        // without one reaches here.
        const auto notice = nlohmann::json::parse (event.noticeJson);
        httplib::Client client ("127.0.0.1", bridge.getPort());
        const auto target = pathOf (bridge.getRoot()) + "__juce__/body?client=" + clientId
                            + "&n=" + std::to_string (notice.at ("body").get<std::uint64_t>());
        const auto result = client.Get (target.c_str(), headersWith (bridge));

        if (! result || result->status != 200)
        {
            ADD_FAILURE() << "no body for " << event.noticeJson.substr (0, 200);
            return std::nullopt;
        }

        const auto& body = result->body;
        lastBodySize = body.size();
        std::string text;
        std::size_t at = 0;
        std::set<std::string> used;

        // Parts are read in order against one cursor into the body. A number takes that many
        // literal bytes. A [length, name] pair takes a long string from the body and holds it
        // under the name. A bare name reuses a held string without consuming body bytes. For
        // example, parts [5, [300, "k"], "k"] on a 305-byte body give the 5 bytes, then the
        // 300-byte piece, then that piece again, leaving the cursor at 305.
        for (const auto& part : notice.at ("parts"))
        {
            if (part.is_number_unsigned())
            {
                text += body.substr (at, part.get<std::size_t>());
                at += part.get<std::size_t>();
            }
            else if (part.is_array())
            {
                // The piece is stored before it is used, so a later part of the same notice may
                // refer to it by name.
                const auto piece = body.substr (at, part[0].get<std::size_t>());
                at += piece.size();
                held[part[1].get<std::string>()] = piece;
                used.insert (part[1].get<std::string>());
                text += piece;
            }
            else
            {
                // A name the page does not hold means the bridge assumed state this page lacks,
                // for instance after a fresh stream or after forgetUnused dropped it.
                const auto found = held.find (part.get<std::string>());

                if (found == held.end())
                {
                    ADD_FAILURE() << "refers to a string not held";
                    return std::nullopt;
                }

                used.insert (found->first);
                text += found->second;
            }
        }

        // A body with unread bytes left over would mean the parts and the body disagree, even if
        // the text happens to come out right.
        EXPECT_EQ (at, body.size()) << "every byte of the body is used";
        // Replaces the event id's whole set, so strings that only its previous text used become
        // unused.
        heldBy[notice.at ("event").get<std::string>()] = used;
        // Runs after the set is replaced, so a string the new text no longer uses is dropped here
        // and must be sent again the next time it appears.
        forgetUnused();
        return text;
    }

    // An event sent directly replaces that id's latest text and uses no held strings, so its set
    // goes and strings held only for it are forgotten.
    void sentWhole (const std::string& eventId)
    {
        heldBy.erase (eventId);
        forgetUnused();
    }

    // Checks every held name against every event id's set. Erase returns the next iterator, which
    // keeps the loop valid while it removes entries.
    void forgetUnused()
    {
        for (auto it = held.begin(); it != held.end();)
        {
            const bool stillUsed = std::any_of (heldBy.begin(), heldBy.end(), [&] (const auto& e) { return e.second.count (it->first) > 0; });
            it = stillUsed ? std::next (it) : held.erase (it);
        }
    }
};

// The payload of a __juce__complete event: the call's resultId comes back as promiseId, next to
// the native function's result.
nlohmann::json completion (int promiseId, nlohmann::json result)
{
    return { { "promiseId", promiseId }, { "result", std::move (result) } };
}

bool isMessageThread()
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// Records what reached the plug-in side.
struct Calls
{
    // Each call's arguments as one array var, in the order the calls ran.
    std::vector<juce::var> arguments;
    // Stays true only if every recorded call ran on the message thread, because one call elsewhere
    // makes it false for good.
    bool allOnMessageThread = true;
    int count = 0;

    void note (const juce::Array<juce::var>& args)
    {
        allOnMessageThread = allOnMessageThread && isMessageThread();
        arguments.push_back (juce::var (args));
        ++count;
    }
};
} // namespace

//==============================================================================
TEST (PageBridge, RootIsLoopbackWithAFreshSecretOfAtLeast128Bits)
{
    // Two bridges at once, so the test can show that the secret and the port differ between
    // instances.
    PageBridge first { PageBridgeOptions{} };
    PageBridge second { PageBridgeOptions{} };

    ASSERT_TRUE (first.isRunning());
    const auto root = first.getRoot().toStdString();
    EXPECT_EQ (root, "http://127.0.0.1:" + std::to_string (first.getPort()) + pathOf (first.getRoot()));
    EXPECT_EQ (first.getOrigin(), "http://127.0.0.1:" + juce::String (first.getPort()));

    const auto secret = pathOf (first.getRoot());
    // The size minus 2 drops the slashes around the secret. At least 32 hex digits of 4 bits each
    // give at least 128 bits.
    EXPECT_GE (secret.size() - 2, 32u) << "hex digits";
    EXPECT_EQ (secret.find_first_not_of ("/0123456789abcdef"), std::string::npos);
    // Two instances sharing a secret would let one page reach another bridge's paths.
    EXPECT_NE (pathOf (first.getRoot()), pathOf (second.getRoot()));
    EXPECT_NE (first.getPort(), second.getPort());
}

TEST (PageBridge, RefusesRequestsOutsideTheSecretRootWrongHostsAndForeignOrigins)
{
    PageBridge bridge { PageBridgeOptions{}
                            .withNativeFunction ("f", [] (auto&, auto complete) { complete (1); })
                            .withResourceProvider ([] (const juce::String&) { return resourceOf ("x", "text/plain"); }) };
    ASSERT_TRUE (bridge.isRunning());

    const auto root = pathOf (bridge.getRoot());
    const auto port = std::to_string (bridge.getPort());
    auto wrongSecret = root;
    // Changes the last hex digit before the trailing slash to 'a', or to 'b' if it already was
    // 'a', so the secret always differs in exactly one place.
    wrongSecret[wrongSecret.size() - 2] = wrongSecret[wrongSecret.size() - 2] == 'a' ? 'b' : 'a';
    const auto origin = bridge.getOrigin().toStdString();
    const auto events = root + "__juce__/events?client=" + pageA;

    struct Case
    {
        const char* what;
        std::string method, target;
        httplib::Headers headers;
        int status;
    };

    // Paths outside the secret root give 404, a wrong Host or a foreign, named or opaque Origin
    // gives 403, a missing or malformed client id gives 400, and the wrong method gives 405. A
    // post with no Origin at all is refused, while GETs need none.
    const std::vector<Case> cases {
        { "the root itself", "GET", root, headersWith (bridge), 200 },
        { "no secret", "GET", "/", headersWith (bridge), 404 },
        { "no secret, a file", "GET", "/index.html", headersWith (bridge), 404 },
        { "secret with one digit changed", "GET", wrongSecret + "index.html", headersWith (bridge), 404 },
        { "secret without its slash", "GET", root.substr (0, root.size() - 1), headersWith (bridge), 404 },
        { "part of the secret", "GET", root.substr (0, 10) + "/", headersWith (bridge), 404 },
        { "bridge path without secret", "GET", "/__juce__/bootstrap.js", headersWith (bridge), 404 },
        { "post without secret", "POST", "/__juce__/message?client=" + std::string (pageA),
          headersWith (bridge, { { "Origin", origin } }), 404 },
        { "Host by name", "GET", root, headersWith (bridge, { { "Host", "localhost:" + port } }), 403 },
        { "Host of another site", "GET", root, headersWith (bridge, { { "Host", "attacker.example" } }), 403 },
        { "Host with another port", "GET", root, headersWith (bridge, { { "Host", "127.0.0.1:1" } }), 403 },
        { "post from another site", "POST", messageTarget (bridge, pageA),
          headersWith (bridge, { { "Origin", "http://attacker.example" } }), 403 },
        { "post from localhost by name", "POST", messageTarget (bridge, pageA),
          headersWith (bridge, { { "Origin", "http://localhost:" + port } }), 403 },
        { "post from an opaque origin", "POST", messageTarget (bridge, pageA),
          headersWith (bridge, { { "Origin", "null" } }), 403 },
        { "post without Origin", "POST", messageTarget (bridge, pageA), headersWith (bridge), 403 },
        { "post without client id", "POST", root + "__juce__/message", headersWith (bridge, { { "Origin", origin } }), 400 },
        { "post with a malformed client id", "POST", root + "__juce__/message?client=a/b", headersWith (bridge, { { "Origin", origin } }), 400 },
        { "event stream for another site", "GET", events, headersWith (bridge, { { "Origin", "http://attacker.example" } }), 403 },
        { "event stream without client id", "GET", root + "__juce__/events", headersWith (bridge), 400 },
        { "unknown bridge path", "GET", root + "__juce__/other", headersWith (bridge), 404 },
        { "post to a resource", "POST", root + "index.html", headersWith (bridge, { { "Origin", origin } }), 405 },
        { "message by GET", "GET", messageTarget (bridge, pageA), headersWith (bridge), 405 },
    };

    // Posts carry a small well-formed message, so any refusal comes from the target or the headers
    // and not from the body.
    for (const auto& c : cases)
    {
        const auto status = c.method == "GET"
                                ? get (bridge, c.target, c.headers)
                                : post (bridge, c.target, R"({"eventId":"x"})", c.headers);
        EXPECT_EQ (status, c.status) << c.what;
    }

    // HTTP/1.0 without any Host field.
    RawHttpClient raw (bridge.getPort());
    // HTTP/1.0 lets a request omit Host entirely. The bridge still refuses it, and only the first
    // 12 characters of its reply are compared.
    raw.send ("GET " + root + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ (raw.receiveResponse().substr (0, 12), "HTTP/1.1 403");
}

TEST (PageBridge, ListensOnTheLoopbackAddressOnly)
{
    PageBridge bridge { PageBridgeOptions{} };
    ASSERT_TRUE (bridge.isRunning());

    ifaddrs* interfaces = nullptr;
    ASSERT_EQ (::getifaddrs (&interfaces), 0);

    // Holds every address of this machine that is not IPv4 loopback or IPv6 link-local, with the
    // bridge's port filled in. Connecting to any of them must fail.
    std::vector<sockaddr_storage> others;

    for (auto* i = interfaces; i != nullptr; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr)
            continue;

        sockaddr_storage address {};

        if (i->ifa_addr->sa_family == AF_INET)
        {
            auto v4 = *reinterpret_cast<const sockaddr_in*> (i->ifa_addr);

            // The top byte of an IPv4 address being 127 marks the loopback block, which is where
            // the bridge listens.
            if ((ntohl (v4.sin_addr.s_addr) >> 24) == 127)
                continue;

            v4.sin_port = htons (bridge.getPort());
            std::memcpy (&address, &v4, sizeof (v4));
        }
        else if (i->ifa_addr->sa_family == AF_INET6)
        {
            auto v6 = *reinterpret_cast<const sockaddr_in6*> (i->ifa_addr);

            if (IN6_IS_ADDR_LINKLOCAL (&v6.sin6_addr))
                continue; // needs a scope; global and loopback ones suffice

            v6.sin6_port = htons (bridge.getPort());
            std::memcpy (&address, &v6, sizeof (v6));
        }
        else
        {
            continue;
        }

        others.push_back (address);
    }

    ::freeifaddrs (interfaces);

    // ::1 is a loopback address too, but not the one the bridge serves.
    sockaddr_in6 loopback6 {};
    // Added by hand as well, so ::1 is tried even on machines that list no IPv6 interface.
    loopback6.sin6_family = AF_INET6;
    loopback6.sin6_port = htons (bridge.getPort());
    loopback6.sin6_addr = in6addr_loopback;
    sockaddr_storage v6 {};
    std::memcpy (&v6, &loopback6, sizeof (loopback6));
    others.push_back (v6);

    bool sawNonLoopback = false;

    for (const auto& address : others)
    {
        // A socket() failure means the family is unsupported here, which is no evidence either
        // way, so that address is skipped.
        const int fd = ::socket (address.ss_family, SOCK_STREAM, 0);

        if (fd < 0)
            continue; // no IPv6 on this machine

        // connect needs the exact size of the address family's struct, not that of the
        // sockaddr_storage holding it.
        const auto size = address.ss_family == AF_INET ? sizeof (sockaddr_in) : sizeof (sockaddr_in6);
        const bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), (socklen_t) size) == 0;
        ::close (fd);

        char text[INET6_ADDRSTRLEN] {};
        const void* raw = address.ss_family == AF_INET
                              ? static_cast<const void*> (&reinterpret_cast<const sockaddr_in*> (&address)->sin_addr)
                              : static_cast<const void*> (&reinterpret_cast<const sockaddr_in6*> (&address)->sin6_addr);
        ::inet_ntop (address.ss_family, raw, text, sizeof (text));
        EXPECT_FALSE (connected) << "reached the bridge through " << text;
        // Only an IPv4 address counts toward the result. When every tried address was IPv6, the
        // test is skipped rather than passed.
        sawNonLoopback = sawNonLoopback || address.ss_family == AF_INET;
    }

    // The bridge itself is reachable, so a refusal above means something.
    RawHttpClient reachable (bridge.getPort());
    // A connection on the loopback port still works, so each refusal above comes from the address
    // and not from a stopped server.
    EXPECT_TRUE (reachable.send ("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));

    // Skipping after the expectations still reports any failures recorded above.
    if (! sawNonLoopback)
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback (only ::1 was tried)";
}

//==============================================================================
TEST (PageBridge, ServesTheProvidersResourcesOnTheMessageThreadWithTheBootstrapInHtml)
{
    std::vector<juce::String> asked;
    bool providerOnMessageThread = true;

    // Records each path and whether it was asked on the message thread. Any path it does not know
    // gives nullopt, which the bridge turns into 404.
    const auto provider = [&] (const juce::String& path) -> std::optional<WebResource>
    {
        providerOnMessageThread = providerOnMessageThread && isMessageThread();
        asked.push_back (path);

        if (path == "/" || path == "/index.html")
            return resourceOf ("<!doctype html><html><head><title>t</title></head><body></body></html>", "text/html");

        if (path == "/assets/app.js")
            return resourceOf ("console.log(1)", "text/javascript");

        if (path == "/bare.html")
            return resourceOf ("<p>no head</p>", "text/html; charset=utf-8");

        if (path == "/typeless")
            return resourceOf ("", "");

        return std::nullopt;
    };

    // With two user scripts the bridge serves them as user-script/0.js and 1.js. The origin passed
    // with the provider is what the provider's own answers carry in Access-Control-Allow-Origin.
    PageBridge bridge { PageBridgeOptions{}
                            .withNativeIntegrationEnabled()
                            .withUserScript ("window.first = 1;")
                            .withUserScript ("window.second = 2;")
                            .withResourceProvider (provider, juce::String ("http://localhost:5173")) };
    const auto root = pathOf (bridge.getRoot());
    // The tags go in the order bootstrap, then each user script in the order added, all under the
    // secret root.
    const auto tags = "<script src=\"" + root + "__juce__/bootstrap.js\"></script><script src=\"" + root
                      + "__juce__/user-script/0.js\"></script><script src=\"" + root + "__juce__/user-script/1.js\"></script>";

    struct Case
    {
        std::string path;
        int status;
        std::string body, contentType;
    };

    // The root and index.html both get the tags right after <head>. A page without a head gets
    // them at the front. A text/html type with parameters is still HTML. An empty type and body
    // pass through unchanged. A user script index past the last one, or one that is not a number,
    // is a 404.
    const std::vector<Case> cases {
        { "", 200, "<!doctype html><html><head>" + tags + "<title>t</title></head><body></body></html>", "text/html" },
        { "index.html", 200, "<!doctype html><html><head>" + tags + "<title>t</title></head><body></body></html>", "text/html" },
        { "assets/app.js", 200, "console.log(1)", "text/javascript" },
        { "bare.html", 200, tags + "<p>no head</p>", "text/html; charset=utf-8" },
        { "typeless", 200, "", "" },
        { "missing.css", 404, "", "" },
        { "__juce__/user-script/1.js", 200, "window.second = 2;", "text/javascript; charset=utf-8" },
        { "__juce__/user-script/2.js", 404, "", "" },
        { "__juce__/user-script/x.js", 404, "", "" },
    };

    for (const auto& c : cases)
    {
        const auto result = getResult (bridge, root + c.path);
        ASSERT_TRUE (result) << c.path;
        EXPECT_EQ (result->status, c.status) << c.path;

        if (c.status != 200)
            continue;

        EXPECT_EQ (result->body, c.body) << c.path;
        EXPECT_EQ (result->get_header_value ("Content-Type"), c.contentType) << c.path;
        EXPECT_EQ (result->get_header_value ("Cache-Control"), "no-store") << c.path;

        // rfind with a start position of 0 tests for a prefix, so only resources from the provider
        // are checked for the origin header, never the bridge's own paths.
        if (c.path.rfind ("__juce__", 0) != 0)
            EXPECT_EQ (result->get_header_value ("Access-Control-Allow-Origin"), "http://localhost:5173") << c.path;
    }

    EXPECT_TRUE (providerOnMessageThread);
    // The provider sees paths with a leading slash, and the bare root arrives as "/". Bridge paths
    // and user scripts never appear here, even when they are a 404.
    const std::vector<juce::String> expected { "/", "/index.html", "/assets/app.js", "/bare.html", "/typeless", "/missing.css" };
    EXPECT_EQ (asked, expected) << "bridge paths never reach the provider";

    const auto bootstrap = getResult (bridge, root + "__juce__/bootstrap.js");
    ASSERT_TRUE (bootstrap);
    EXPECT_EQ (bootstrap->status, 200);
    EXPECT_EQ (bootstrap->get_header_value ("Content-Type"), "text/javascript; charset=utf-8");
}

TEST (PageBridge, WithoutNativeIntegrationServesPagesUntouchedAndNoBridge)
{
    // No native integration: pages pass through byte for byte, and the bootstrap, the event
    // streams and message posts all answer 404.
    PageBridge bridge { PageBridgeOptions{}.withResourceProvider ([] (const juce::String&)
    {
        return resourceOf ("<html><head></head></html>", "text/html");
    }) };
    const auto root = pathOf (bridge.getRoot());

    const auto page = getResult (bridge, root);
    ASSERT_TRUE (page);
    EXPECT_EQ (page->body, "<html><head></head></html>");

    for (const auto* path : { "__juce__/bootstrap.js", "__juce__/events?client=pageAAAAAAAAAAAA" })
        EXPECT_EQ (get (bridge, root + path, headersWith (bridge)), 404) << path;

    EXPECT_EQ (postMessage (bridge, pageA, invocation ("f", "[]", 0)), 404);
}

//==============================================================================
TEST (PageBridge, NativeCallRunsOnTheMessageThreadAndCompletesOnTheCallersStreamOnly)
{
    Calls calls;
    // The function adds its first two arguments and completes at once, recording which thread it
    // ran on.
    PageBridge bridge { PageBridgeOptions{}.withNativeFunction ("add", [&] (const juce::Array<juce::var>& args, auto complete)
    {
        calls.note (args);
        complete (static_cast<int> (args[0]) + static_cast<int> (args[1]));
    }) };

    auto streamA = openStream (bridge, pageA);
    auto streamB = openStream (bridge, pageB);
    // openStream returns as soon as one page is counted, so the test waits until both are.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 2; }));

    EXPECT_EQ (postMessage (bridge, pageA, invocation ("add", "[2,40]", 7)), 204);
    ASSERT_TRUE (waitForEvents (*streamA, 1));

    ASSERT_EQ (calls.count, 1);
    EXPECT_TRUE (calls.allOnMessageThread);
    // juce::JSON::toString with its one-line flag writes a space after each comma, so the
    // arguments [2,40] come out as "[2, 40]".
    EXPECT_EQ (juce::JSON::toString (calls.arguments[0], true), "[2, 40]");

    const auto events = streamA->getEvents();
    EXPECT_EQ (events[0].eventId, "__juce__complete");
    EXPECT_EQ (nlohmann::json::parse (events[0].payloadJson), completion (7, 42));

    // B's stream is open and gets events, but never A's completion.
    bridge.emitEvent ("marker", "after");
    // Events on a stream arrive in the order sent. If the marker is B's first and only event,
    // nothing, and so no completion, reached B before it.
    ASSERT_TRUE (waitForEvents (*streamB, 1));
    EXPECT_EQ (streamB->getEvents().front().eventId, "marker");
    EXPECT_EQ (streamB->getEventCount(), 1u);
}

TEST (PageBridge, EventsAndCompletionsReachEachPageInTheOrderSent)
{
    PageBridgeOptions::NativeFunctionCompletion later;
    // The native functions need the bridge, but their lambdas are built before it exists, so they
    // reach it through this pointer, set right after construction.
    PageBridge* target = nullptr;

    PageBridge bridge { PageBridgeOptions{}
                            .withNativeFunction ("emitThenComplete", [&] (const juce::Array<juce::var>& args, auto complete)
                            {
                                for (int i = 0; i < static_cast<int> (args[0]); ++i)
                                    target->emitEvent ("progress", i);

                                complete ("done");
                            })
                            .withNativeFunction ("completeLater", [&] (const juce::Array<juce::var>&, auto complete)
                            {
                                later = complete;
                            }) };
    // Set before any message is posted; a native function runs only once a message for it arrives.
    target = &bridge;

    auto streamA = openStream (bridge, pageA);
    auto streamB = openStream (bridge, pageB);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 2; }));

    // Sent before any call, so every page's stream starts with it.
    bridge.emitEvent ("before", juce::var());
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("emitThenComplete", "[3]", 1)), 204);
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("completeLater", "[]", 2)), 204);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return later != nullptr; }));
    // completeLater keeps its completion without calling it, so only the emitThenComplete call has
    // an answer yet.
    EXPECT_EQ (bridge.getAnsweredCallCount(), 1) << "only the first call has completed";

    // A completion from another thread, a second call of it (ignored), and
    // an event emitted after it.
    std::thread ([&] { later (juce::var ("late")); }).join();
    later (juce::var ("again"));
    // Six events on A: "before", three progress events, and the two completions. The second call
    // of the same completion adds nothing.
    ASSERT_TRUE (waitForEvents (*streamA, 6));
    bridge.emitEvent ("after", true);
    ASSERT_TRUE (waitForEvents (*streamA, 7));
    // B gets "before", the three progress events and "after", five in all, but no completion,
    // since completions go only to the calling page.
    ASSERT_TRUE (waitForEvents (*streamB, 5));
    EXPECT_EQ (bridge.getAnsweredCallCount(), 2) << "each call counts once";

    std::vector<std::pair<std::string, nlohmann::json>> seenA, seenB;

    for (const auto& e : streamA->getEvents())
        seenA.emplace_back (e.eventId, nlohmann::json::parse (e.payloadJson));

    for (const auto& e : streamB->getEvents())
        seenB.emplace_back (e.eventId, nlohmann::json::parse (e.payloadJson));

    // The progress events come before their call's completion because they were emitted before
    // complete() ran. A completion from another thread still lands before "after", which was
    // emitted later on the message thread.
    const std::vector<std::pair<std::string, nlohmann::json>> expectedA {
        { "before", nullptr }, { "progress", 0 }, { "progress", 1 }, { "progress", 2 },
        { "__juce__complete", completion (1, "done") },
        { "__juce__complete", completion (2, "late") },
        { "after", true },
    };
    const std::vector<std::pair<std::string, nlohmann::json>> expectedB {
        { "before", nullptr }, { "progress", 0 }, { "progress", 1 }, { "progress", 2 }, { "after", true },
    };

    EXPECT_EQ (seenA, expectedA);
    EXPECT_EQ (seenB, expectedB);
}

TEST (PageBridge, MessagesFromOnePageAreHandledInTheOrderPosted)
{
    std::vector<int> order;
    PageBridge bridge { PageBridgeOptions{}.withEventListener ("note", [&] (juce::var payload)
    {
        order.push_back (static_cast<int> (payload));
    }) };
    auto stream = openStream (bridge, pageA);

    // Each post waits for its 204 before the next one is sent, so "in order" means the order of
    // answered posts.
    constexpr int count = 200;

    for (int i = 0; i < count; ++i)
        ASSERT_EQ (postMessage (bridge, pageA, R"({"eventId":"note","payload":)" + std::to_string (i) + "}"), 204);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return order.size() == count; }));

    for (int i = 0; i < count; ++i)
        ASSERT_EQ (order[static_cast<std::size_t> (i)], i);
}

TEST (PageBridge, UnknownNativeFunctionCompletesWithNull)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeFunction ("known", [] (auto&, auto complete) { complete (1); }) };
    auto stream = openStream (bridge, pageA);

    // Neither name is registered, and an empty one is no exception: both calls still complete,
    // with null, under their own result ids.
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("unknown", "[1,2]", 5)), 204);
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("", "[]", 6)), 204);
    ASSERT_TRUE (waitForEvents (*stream, 2));

    const auto events = stream->getEvents();
    EXPECT_EQ (nlohmann::json::parse (events[0].payloadJson), completion (5, nullptr));
    EXPECT_EQ (nlohmann::json::parse (events[1].payloadJson), completion (6, nullptr));
}

TEST (PageBridge, MalformedMessagesAreRefusedAndChangeNothing)
{
    Calls calls;
    int listened = 0;
    PageBridge bridge { PageBridgeOptions{}
                            .withNativeFunction ("f", [&] (const juce::Array<juce::var>& args, auto complete)
                            {
                                calls.note (args);
                                complete (args.size());
                            })
                            .withEventListener ("e", [&] (juce::var) { ++listened; }) };
    auto stream = openStream (bridge, pageA);

    struct Case
    {
        const char* what;
        std::string body;
        int status;
    };

    // Text that is not a JSON object with a non-empty string eventId is refused with 400: invalid
    // UTF-8, a NUL byte and nesting 100000 levels deep included. Messages that parse but do not
    // have the shape of a call or a listened event are accepted with 204 and then ignored: no call
    // and no completion.
    const std::vector<Case> cases {
        { "empty", "", 400 },
        { "not JSON", "hello", 400 },
        { "truncated", R"({"eventId":"e","payload":)", 400 },
        { "an array", R"(["e", 1])", 400 },
        { "a string", R"("e")", 400 },
        { "no event id", R"({"payload":1})", 400 },
        { "numeric event id", R"({"eventId":5,"payload":1})", 400 },
        { "empty event id", R"({"eventId":"","payload":1})", 400 },
        { "invalid UTF-8", "{\"eventId\":\"e\xff\xfe\",\"payload\":1}", 400 },
        { "NUL byte", std::string (R"({"eventId":"e","payload":"a)") + '\0' + R"("})", 400 },
        { "nested 100000 deep", R"({"eventId":"e","payload":)" + std::string (100000, '[') + std::string (100000, ']') + "}", 400 },
        // Well-formed messages that are not calls the page's library makes.
        { "invoke without params", R"({"eventId":"__juce__invoke","payload":{"name":"f","resultId":1}})", 204 },
        { "invoke with object params", R"({"eventId":"__juce__invoke","payload":{"name":"f","params":{},"resultId":1}})", 204 },
        { "invoke without result id", R"({"eventId":"__juce__invoke","payload":{"name":"f","params":[]}})", 204 },
        { "invoke with text result id", R"({"eventId":"__juce__invoke","payload":{"name":"f","params":[],"resultId":"1"}})", 204 },
        { "invoke with fractional result id", R"({"eventId":"__juce__invoke","payload":{"name":"f","params":[],"resultId":1.5}})", 204 },
        { "invoke with numeric name", R"({"eventId":"__juce__invoke","payload":{"name":1,"params":[],"resultId":1}})", 204 },
        { "invoke with a text payload", R"({"eventId":"__juce__invoke","payload":"f"})", 204 },
        { "event nobody listens to", R"({"eventId":"other","payload":1})", 204 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (postMessage (bridge, pageA, c.body), c.status) << c.what;

    // A good call made after all of them is the first to be answered.
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("f", "[1,2,3]", 99)), 204);
    ASSERT_TRUE (waitForEvents (*stream, 1));
    // Pumps another 100 ms after the first event, so any late effect of the earlier cases would
    // show before the counts are checked.
    runMessageLoopUntil ([] { return false; }, 100);

    EXPECT_EQ (calls.count, 1);
    EXPECT_EQ (listened, 0);
    ASSERT_EQ (stream->getEventCount(), 1u);
    // args.size() of [1,2,3] is 3, and only the good call's completion, with result id 99, was
    // sent.
    EXPECT_EQ (nlohmann::json::parse (stream->getEvents()[0].payloadJson), completion (99, 3));
}

TEST (PageBridge, MessageOverTheSizeLimitIsRefusedWithoutBeingHandled)
{
    int listened = 0;
    PageBridge bridge { PageBridgeOptions{}.withEventListener ("e", [&] (juce::var) { ++listened; }) };
    auto stream = openStream (bridge, pageA);

    // Refused from its declared length, before any of the body is taken.
    RawHttpClient client (bridge.getPort());
    // Declares one byte more than maxMessageSize but sends only a fragment. A 413 can then only
    // have come from the Content-Length line.
    client.send ("POST " + messageTarget (bridge, pageA) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (bridge.getPort())
                 + "\r\nOrigin: " + bridge.getOrigin().toStdString() + "\r\nContent-Length: "
                 + std::to_string (PageBridge::maxMessageSize + 1) + "\r\n\r\n{\"eventId\":\"e\"");
    EXPECT_EQ (client.receiveResponse().substr (0, 12), "HTTP/1.1 413");

    // The same page can still post afterwards. The listener ran exactly once, so the refused
    // fragment never reached it.
    EXPECT_EQ (postMessage (bridge, pageA, R"({"eventId":"e","payload":1})"), 204);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listened > 0; }));
    EXPECT_EQ (listened, 1);
}

TEST (PageBridge, NativeThatThrowsCompletesWithNull)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeFunction ("fails", [] (auto&, auto) -> void
    {
        throw std::runtime_error ("failed");
    }) };
    auto stream = openStream (bridge, pageA);

    EXPECT_EQ (postMessage (bridge, pageA, invocation ("fails", "[]", 3)), 204);
    ASSERT_TRUE (waitForEvents (*stream, 1));
    EXPECT_EQ (nlohmann::json::parse (stream->getEvents()[0].payloadJson), completion (3, nullptr));
}

TEST (PageBridge, DestroyingTheBridgeDropsQueuedMessagesAndLateCompletions)
{
    // A shared counter held by the lambda by value outlives the bridge, so it can still be read
    // after reset.
    auto called = std::make_shared<int> (0);
    PageBridgeOptions::NativeFunctionCompletion kept;

    // "keep" stores its completion without calling it; "count" would count and complete at once.
    auto bridge = std::make_unique<PageBridge> (PageBridgeOptions{}
                                                    .withNativeFunction ("keep", [&kept] (auto&, auto complete) { kept = complete; })
                                                    .withNativeFunction ("count", [called] (auto&, auto complete)
                                                    {
                                                        ++*called;
                                                        complete (true);
                                                    }));
    auto stream = openStream (*bridge, pageA);

    EXPECT_EQ (postMessage (*bridge, pageA, invocation ("keep", "[]", 1)), 204);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return kept != nullptr; }));

    // Queued for the message thread, not yet run, when the bridge goes.
    EXPECT_EQ (postMessage (*bridge, pageA, invocation ("count", "[]", 2)), 204);
    // The "count" call is queued for the message thread but not yet run when the bridge is
    // destroyed.
    bridge.reset();

    // Pumps the loop long enough for the queued work to run if it were still live; the counter
    // staying at 0 shows it was dropped.
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (*called, 0);

    // The stored completion outlives the bridge and is called both on the message thread and on
    // another thread; neither call may send anything.
    kept (juce::var (1));                                // on the message thread
    std::thread ([&] { kept (juce::var (2)); }).join(); // and from elsewhere
    runMessageLoopUntil ([] { return false; }, 100);

    // The bridge's destruction closes the stream, and it ends with no event: neither completion
    // got through.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return stream->hasEnded(); }));
    EXPECT_EQ (stream->getEventCount(), 0u);
}

TEST (PageBridge, NativeOrListenerThatDestroysTheBridgeEndsCleanly)
{
    std::unique_ptr<PageBridge> bridge;
    int listenersRun = 0;

    // One set of options serves two bridges in turn. The native "close" destroys the bridge before
    // completing. The first "close" listener destroys it, and a second listener is registered
    // after it.
    const auto options = PageBridgeOptions{}
                             .withNativeFunction ("close", [&bridge] (auto&, auto complete)
                             {
                                 bridge.reset(); // the editor closed by what the page asked
                                 complete (true);
                             })
                             .withEventListener ("close", [&] (juce::var)
                             {
                                 ++listenersRun;
                                 bridge.reset();
                             })
                             .withEventListener ("close", [&] (juce::var) { ++listenersRun; });

    // First a call of "close", then the "close" event. Each case gets a new bridge and a new
    // stream.
    for (const auto* message : { R"({"eventId":"__juce__invoke","payload":{"name":"close","params":[],"resultId":1}})",
                                 R"({"eventId":"close","payload":null})" })
    {
        bridge = std::make_unique<PageBridge> (options);
        auto stream = openStream (*bridge, pageA);
        EXPECT_EQ (postMessage (*bridge, pageA, message), 204);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge == nullptr; })) << message;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return stream->hasEnded(); }));
        EXPECT_EQ (stream->getEventCount(), 0u) << "no answer once the bridge is gone";
    }

    // The native call runs no listener. The event runs the first listener, which counts once and
    // destroys the bridge, and the second does not run, so the total is 1.
    EXPECT_EQ (listenersRun, 1) << "listeners after the one that destroyed the bridge do not run";
}

TEST (PageBridge, DestroyingTheBridgeWhileARequestWaitsForTheProviderEndsIt)
{
    auto bridge = std::make_unique<PageBridge> (PageBridgeOptions{}.withResourceProvider ([] (const juce::String&)
    {
        return resourceOf ("never asked", "text/plain");
    }));
    const auto port = bridge->getPort();
    const auto target = pathOf (bridge->getRoot()) + "index.html";

    // The message thread is busy here, so the provider cannot be asked.
    RawHttpClient client (port);
    // This thread is not pumping the loop, so the request reaches the server but the provider is
    // never asked. The 100 ms sleep gives the server time to take it.
    client.send ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n\r\n");
    std::this_thread::sleep_for (100ms);

    const auto started = std::chrono::steady_clock::now();
    // Destruction must not wait for the message thread the pending request needs; it must finish
    // within 5 seconds.
    bridge.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ (client.receiveResponse (2s).find ("never asked"), std::string::npos);
    runMessageLoopUntil ([] { return false; }, 50); // the posted request finds nothing
}

// A resource waits for the message thread, which a native function may hold
// for long (one waiting for a web service); a page's stream, its messages and
// its acknowledgements do not wait with it.
TEST (PageBridge, AResourceWaitingForTheMessageThreadHoldsUpNoStream)
{
    int asked = 0;
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled().withResourceProvider ([&] (const juce::String& path)
    {
        ++asked;
        return path == "/late.txt" ? std::optional<WebResource> (resourceOf ("late", "text/plain")) : std::nullopt;
    }) };
    const auto port = bridge.getPort();
    const auto root = pathOf (bridge.getRoot());

    // This test holds the message thread from here on.
    RawHttpClient resource (port);
    // The test never pumps the loop until its end, so this request waits for the provider the
    // whole time. The 100 ms sleep lets the server take it before the stream opens.
    ASSERT_TRUE (resource.send ("GET " + root + "late.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n\r\n"));
    std::this_thread::sleep_for (100ms); // the request reaches the server first

    // Opened directly, not with openStream, which would pump the loop.
    EventStreamClient stream (port, root + "__juce__/events?client=" + pageA);
    EXPECT_EQ (stream.waitForStatus (5s), 200);
    bridge.emitEvent ("toast", "while the resource waits");

    // Polls with sleeps instead of runMessageLoopUntil, so the message thread stays held while the
    // emitted event has to arrive.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stream.getEventCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (5ms);

    ASSERT_EQ (stream.getEventCount(), 1u);
    EXPECT_EQ (stream.getEvents().front().eventId, "toast");
    // An acknowledgement is a post with the page's Origin. It too is answered while the resource
    // request still waits.
    EXPECT_EQ (post (bridge, root + "__juce__/acknowledge?client=" + pageA + "&n=1", "", headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } })), 204);
    // The provider has not been asked yet, which shows the stream, the event and the
    // acknowledgement did not wait behind the resource.
    EXPECT_EQ (asked, 0);

    // The message thread free again, the provider answers.
    const auto answer = offMessageThread ([&] { return resource.receiveUntilClosed (10s); });
    EXPECT_EQ (asked, 1);
    // Pumping the loop lets the provider answer the request that had waited since the start.
    EXPECT_EQ (answer.rfind ("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // The last 8 bytes are the blank line ending the headers (4 bytes) followed by the 4-byte body
    // "late".
    EXPECT_EQ (answer.substr (answer.size() - 8), "\r\n\r\nlate") << answer;
}

//==============================================================================
TEST (PageBridge, LargeTextPayloadArrivesIntactOnEveryStream)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto streamA = openStream (bridge, pageA);
    auto streamB = openStream (bridge, pageB);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 2; }));

    // 20 MB with everything that needs escaping spread through it.
    std::string text;
    // 20 MiB, built by appending the pattern until the size is reached, so the text ends on a
    // whole pattern.
    text.reserve (20 * 1024 * 1024);
    // Quotes, backslashes, control characters and multi-byte UTF-8 sequences all need escaping or
    // careful byte counts when the text is sent as JSON and rebuilt.
    const std::string pattern = "data:image/jpeg;base64,AbC+/= \"quoted\" back\\slash line\nbreak\r\ttab \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ";

    while (text.size() < 20 * 1024 * 1024)
        text += pattern;

    // The byte length is passed explicitly, so the text is read as exactly these UTF-8 bytes.
    const juce::var payload (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    bridge.emitEvent ("cachedPicturesUpdate", payload);

    ASSERT_TRUE (waitForEvents (*streamA, 1));
    ASSERT_TRUE (waitForEvents (*streamB, 1));

    for (const auto& [stream, clientId] : { std::pair { streamA.get(), pageA }, std::pair { streamB.get(), pageB } })
    {
        const auto event = stream->getEvents().front();
        const auto notice = nlohmann::json::parse (event.noticeJson);
        EXPECT_EQ (notice["event"], "cachedPicturesUpdate");
        // "text": true tells the page the rebuilt text is the string itself, not JSON to parse.
        EXPECT_EQ (notice["text"], true) << "a string payload is sent as the text itself";

        TestPage page { clientId };
        const auto rebuilt = offMessageThread ([&] { return page.rebuild (bridge, event); });
        // EXPECT_TRUE on the comparison means a failure does not print both 20 MB values.
        EXPECT_TRUE (rebuilt == text);
    }
}

TEST (PageBridge, LargeEventsCarryOnlyTheLongStringsAPageDoesNotHoldYet)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto stream = openStream (bridge, pageA);
    TestPage page { pageA };
    std::size_t seen = 0;

    // Emits, then answers the text the page rebuilt.
    const auto emitAndRebuild = [&] (const char* eventId, const juce::var& payload) -> std::string
    {
        bridge.emitEvent (eventId, payload);
        EXPECT_TRUE (waitForEvents (*stream, seen + 1));
        // The index moves past each event as it is read, so a later call reads the next one.
        const auto event = stream->getEvents()[seen++];

        // A non-empty eventId means the event came whole. The page then drops what that id held,
        // and its payload JSON is returned as is.
        if (! event.eventId.empty())
        {
            page.sentWhole (event.eventId);
            return event.payloadJson;
        }

        return offMessageThread ([&] { return page.rebuild (bridge, event).value_or ("(failed)"); });
    };

    // Each picture is about 300 KiB, so the body size bounds below show which of them a body
    // carried.
    const auto picture = [] (char c) { return "data:image/jpeg;base64," + std::string (300 * 1024, c); };
    const auto document = [&] (const std::string& description, std::initializer_list<char> pictures)
    {
        std::string text = R"({"description":")" + description + R"(","pictures":[)";

        for (const auto c : pictures)
            text += (text.back() == '[' ? "\"" : ",\"") + picture (c) + "\"";

        return text + "]}";
    };
    const auto asVar = [] (const std::string& text) { return juce::var (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))); };

    const auto first = document ("first \u00e9", { 'A', 'B', 'A' });
    EXPECT_TRUE (emitAndRebuild ("pictures", asVar (first)) == first);
    // Pictures A, B, A: the repeated A is sent once, so the body holds two pictures' worth, more
    // than 600 KiB and less than 900 KiB.
    EXPECT_GT (page.lastBodySize, 2 * 300 * 1024u);
    EXPECT_LT (page.lastBodySize, 3 * 300 * 1024u) << "a string repeated in one event is sent once";

    const auto edited = document ("a longer description, edited", { 'A', 'B', 'A' });
    EXPECT_TRUE (emitAndRebuild ("pictures", asVar (edited)) == edited);
    // The same pictures are held from the first event, so only the description and the structure
    // around them are sent.
    EXPECT_LT (page.lastBodySize, 200u);

    const auto moved = document ("moved", { 'B', 'C' });
    EXPECT_TRUE (emitAndRebuild ("pictures", asVar (moved)) == moved);
    // B is held and C is new, so one picture's worth is sent. A is no longer used by any event id
    // and is forgotten.
    EXPECT_GT (page.lastBodySize, 300 * 1024u);
    EXPECT_LT (page.lastBodySize, 2 * 300 * 1024u);

    // A payload that is not a string travels as JSON text, rebuilt the same way.
    auto* object = new juce::DynamicObject();
    object->setProperty ("picture", juce::String (picture ('C')));
    const auto json = emitAndRebuild ("object", juce::var (object));
    EXPECT_EQ (nlohmann::json::parse (json), (nlohmann::json { { "picture", picture ('C') } }));
    // The object's JSON text holds picture C, which "pictures" uses already, so the page refers to
    // it by name.
    EXPECT_LT (page.lastBodySize, 100u) << "C is held already for \"pictures\"";

    // A small event sent whole uses no long strings: B goes, C stays for "object".
    EXPECT_EQ (emitAndRebuild ("pictures", asVar ("{}")), "\"{}\"");
    // Sending "pictures" whole erases its set, so B is forgotten. "object" still uses C, so C
    // alone is held.
    EXPECT_EQ (page.held.size(), 1u);
    EXPECT_TRUE (emitAndRebuild ("pictures", asVar (moved)) == moved);
    // B is fetched again because the page forgot it; C is still held for "object".
    EXPECT_GT (page.lastBodySize, 300 * 1024u) << "B is sent again";
    EXPECT_LT (page.lastBodySize, 2 * 300 * 1024u) << "C is not";

    // A fresh stream for the page starts from nothing; it is handed the latest
    // text of each event id first, in the order they were emitted.
    stream->disconnect();
    stream = openStream (bridge, pageA);
    // A fresh stream holds nothing on the bridge's side, so the page's held strings are cleared to
    // match.
    page.held.clear();
    page.heldBy.clear();
    // Two events are handed over: the latest "object" and then the latest "pictures", since the
    // last "object" was emitted before the last "pictures".
    ASSERT_TRUE (waitForEvents (*stream, 2));
    const auto handed = stream->getEvents();
    // "object" comes first and carries C in its body, so the next event can refer to C by name.
    const auto objectText = offMessageThread ([&] { return page.rebuild (bridge, handed[0]).value_or ("null"); });
    EXPECT_EQ (nlohmann::json::parse (objectText), (nlohmann::json { { "picture", picture ('C') } }));
    EXPECT_GT (page.lastBodySize, 300 * 1024u);
    EXPECT_TRUE (offMessageThread ([&] { return page.rebuild (bridge, handed[1]).value_or ("(failed)"); }) == moved);
    // The handed "pictures" needs B, which no handed event carried yet, but can reuse the C that
    // came with "object".
    EXPECT_GT (page.lastBodySize, 300 * 1024u) << "B is sent again";
    EXPECT_LT (page.lastBodySize, 2 * 300 * 1024u) << "C came with \"object\"";
}

TEST (PageBridge, ALargeTextEmittedAgainUnchangedIsAShortNoticeToPagesThatWereSentIt)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto streamA = openStream (bridge, pageA);
    TestPage a { pageA };
    std::size_t seenA = 0;

    // About 200 KiB per picture. A document carries A and B after a description of its own.
    const auto picture = [] (char c) { return "data:image/jpeg;base64," + std::string (200 * 1024, c); };
    const auto document = [&] (const std::string& description)
    {
        return R"({"description":")" + description + R"(","pictures":[")" + picture ('A') + R"(",")" + picture ('B') + "\"]}";
    };
    const auto asVar = [] (const std::string& text) { return juce::var (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))); };

    // What a page's stream carried next: "same" for a short notice, else the
    // text the page rebuilt from a body notice.
    const auto next = [&] (EventStreamClient& stream, TestPage& page, std::size_t& seen) -> std::string
    {
        // The index counts this page's events across calls, so each call reads the next event.
        EXPECT_TRUE (waitForEvents (stream, seen + 1));
        const auto event = stream.getEvents()[seen++];

        if (! event.eventId.empty())
            return "whole: " + event.payloadJson;

        const auto notice = nlohmann::json::parse (event.noticeJson);

        // A short notice carries no body. It tells the page the event's latest text is unchanged,
        // and "text": true says the payload was a string.
        if (notice.contains ("same"))
        {
            EXPECT_EQ (notice, (nlohmann::json { { "same", true }, { "event", "pictures" }, { "text", true } }));
            return "same";
        }

        return offMessageThread ([&] { return page.rebuild (bridge, event).value_or ("(failed)"); });
    };

    const auto first = document ("first");
    const auto firstPayload = asVar (first);
    bridge.emitEvent ("pictures", firstPayload);
    EXPECT_TRUE (next (*streamA, a, seenA) == first);

    struct Case { const char* what; juce::var payload; };

    // The same var and a separately built string with equal content both give a short notice, so
    // the bridge compares by content, not by identity.
    for (const auto& c : { Case { "the very same string", firstPayload },
                           Case { "an equal text in a string of its own", asVar (first) } })
    {
        bridge.emitEvent ("pictures", c.payload);
        EXPECT_EQ (next (*streamA, a, seenA), "same") << c.what;
    }

    // A text that differs after it sends what changed, and is the one kept.
    const auto edited = document ("edited");
    bridge.emitEvent ("pictures", asVar (edited));
    EXPECT_TRUE (next (*streamA, a, seenA) == edited);
    // Only the description changed, and both pictures are held from the first text, so the body is
    // small.
    EXPECT_LT (a.lastBodySize, 1024u) << "the pictures are held already";
    bridge.emitEvent ("pictures", asVar (first));
    // The bridge compares with the latest text only, so going back to the first text sends it
    // again, small because the pictures are held.
    EXPECT_TRUE (next (*streamA, a, seenA) == first) << "only the latest text counts as the same";
    bridge.emitEvent ("pictures", asVar (first));
    EXPECT_EQ (next (*streamA, a, seenA), "same");

    // A page that connects after the text went out is handed it whole as it
    // connects; then both pages get the short notice.
    auto streamB = openStream (bridge, pageB);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 2; }));
    TestPage b { pageB };
    std::size_t seenB = 0;
    // A page connecting after the text went out is handed it at once, with both pictures in its
    // body.
    EXPECT_TRUE (next (*streamB, b, seenB) == first);
    EXPECT_GT (b.lastBodySize, 2 * 200 * 1024u);
    bridge.emitEvent ("pictures", firstPayload);
    EXPECT_EQ (next (*streamA, a, seenA), "same");
    EXPECT_EQ (next (*streamB, b, seenB), "same");

    // A fresh stream for a page holds nothing: the text goes whole again.
    streamA->disconnect();
    streamA = openStream (bridge, pageA);
    // A new TestPage matches a fresh stream, which starts with nothing held.
    a = TestPage { pageA };
    seenA = 0;
    EXPECT_TRUE (next (*streamA, a, seenA) == first);
    EXPECT_GT (a.lastBodySize, 2 * 200 * 1024u);
    bridge.emitEvent ("pictures", firstPayload);
    EXPECT_EQ (next (*streamA, a, seenA), "same");

    // A small text of that event in between: the large one is new again.
    bridge.emitEvent ("pictures", asVar ("{}"));
    // "{}" is under the size for a body, so it comes whole as a JSON string.
    EXPECT_EQ (next (*streamA, a, seenA), "whole: \"{}\"");
    // The page drops what "pictures" held, matching the bridge, so the large text that follows
    // must bring its pictures again.
    a.sentWhole ("pictures");
    bridge.emitEvent ("pictures", firstPayload);
    EXPECT_TRUE (next (*streamA, a, seenA) == first);

    // Another event id keeps its own latest text.
    bridge.emitEvent ("picturesHD", firstPayload);
    // "picturesHD" has no latest text of its own yet, so the same text goes in full under that id.
    // The next "pictures" is still a short notice.
    EXPECT_TRUE (next (*streamA, a, seenA) == first);
    bridge.emitEvent ("pictures", firstPayload);
    EXPECT_EQ (next (*streamA, a, seenA), "same");
}

TEST (PageBridge, ALargeObjectPayloadEmittedAgainUnchangedIsAShortNotice)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto stream = openStream (bridge, pageA);
    TestPage page { pageA };

    // Each object holds one string of 100 KiB, which makes the event large. The payload is an
    // object, not a string.
    const auto objectWith = [] (char c)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("picture", juce::String (std::string (100 * 1024, c)));
        return juce::var (object);
    };

    bridge.emitEvent ("object", objectWith ('x'));
    bridge.emitEvent ("object", objectWith ('x'));
    bridge.emitEvent ("object", objectWith ('y'));
    ASSERT_TRUE (waitForEvents (*stream, 3));
    const auto events = stream->getEvents();

    const auto firstText = offMessageThread ([&] { return page.rebuild (bridge, events[0]).value_or (""); });
    EXPECT_EQ (nlohmann::json::parse (firstText), (nlohmann::json { { "picture", std::string (100 * 1024, 'x') } }));
    // The second, equal object gives a short notice with "text": false, because its payload was
    // not a string; the third differs and comes with a body.
    EXPECT_EQ (nlohmann::json::parse (events[1].noticeJson),
               (nlohmann::json { { "same", true }, { "event", "object" }, { "text", false } }));
    const auto thirdText = offMessageThread ([&] { return page.rebuild (bridge, events[2]).value_or (""); });
    EXPECT_EQ (nlohmann::json::parse (thirdText), (nlohmann::json { { "picture", std::string (100 * 1024, 'y') } }));
}

TEST (PageBridge, ABodyGoesOnlyToItsPageOnceAndOnlyUnderTheBridgesChecks)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto streamA = openStream (bridge, pageA);
    bridge.emitEvent ("large", juce::String::repeatedString ("x", 100 * 1024));
    ASSERT_TRUE (waitForEvents (*streamA, 1));
    // The number of the body announced to page A, read from the notice.
    const auto number = std::to_string (nlohmann::json::parse (streamA->getEvents()[0].noticeJson)["body"].get<int>());

    const auto root = pathOf (bridge.getRoot());
    const auto bodyOf = [&] (const std::string& client, const std::string& n) { return root + "__juce__/body?client=" + client + "&n=" + n; };

    struct Case
    {
        const char* what;
        std::string target;
        httplib::Headers headers;
        int status;
    };

    // The body endpoint has the same checks as the rest of the bridge: the secret root, Host and
    // Origin, numbers never announced or announced to another page, and a missing or non-numeric
    // number or client id.
    const std::vector<Case> refused {
        { "without the secret", "/__juce__/body?client=" + std::string (pageA) + "&n=" + number, headersWith (bridge), 404 },
        { "Host by name", bodyOf (pageA, number), headersWith (bridge, { { "Host", "localhost:" + std::to_string (bridge.getPort()) } }), 403 },
        { "for another site", bodyOf (pageA, number), headersWith (bridge, { { "Origin", "http://attacker.example" } }), 403 },
        { "another page's body", bodyOf (pageB, number), headersWith (bridge), 404 },
        { "a body never announced", bodyOf (pageA, "999"), headersWith (bridge), 404 },
        { "no number", root + "__juce__/body?client=" + std::string (pageA), headersWith (bridge), 400 },
        { "a number that is not one", bodyOf (pageA, "1x"), headersWith (bridge), 400 },
        { "no client id", root + "__juce__/body?n=" + number, headersWith (bridge), 400 },
    };

    for (const auto& c : refused)
        EXPECT_EQ (get (bridge, c.target, c.headers), c.status) << c.what;

    const auto fetched = getResult (bridge, bodyOf (pageA, number));
    ASSERT_TRUE (fetched);
    EXPECT_EQ (fetched->status, 200);
    EXPECT_EQ (fetched->body, std::string (100 * 1024, 'x'));
    // A body is handed over once and then forgotten, so a second fetch of the same number is a
    // 404.
    EXPECT_EQ (get (bridge, bodyOf (pageA, number), headersWith (bridge)), 404) << "a body is fetched once";
    EXPECT_EQ (post (bridge, bodyOf (pageA, number), "", headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } })), 405);
}

TEST (PageBridge, ReconnectingPageReplacesItsOlderStreamAndDepartedPagesAreForgotten)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto first = openStream (bridge, pageA);
    // Same client id as the first stream: the new stream takes over the page.
    auto second = openStream (bridge, pageA);

    // The older stream is closed, and only one page is counted.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return first->hasEnded(); }));
    EXPECT_EQ (bridge.getConnectedPageCount(), 1);

    bridge.emitEvent ("ping", 1);
    ASSERT_TRUE (waitForEvents (*second, 1));
    EXPECT_EQ (first->getEventCount(), 0u);

    // Once the page's only stream goes, no page is connected.
    second->disconnect();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 0; }));
}

namespace
{
// Appends whole pieces until the size reaches bytes, so a piece whose size does not divide it
// overshoots: longText (10, "abc") gives 12 bytes. Single-character pieces give exactly bytes.
std::string longText (std::size_t bytes, const std::string& piece)
{
    std::string text;

    while (text.size() < bytes)
        text += piece;

    return text;
}
} // namespace

// A value still being made is waited for; one that is not made is given as
// its stand-in and listed as missing, so that the page asks for its document.
// Meanwhile the server answers the page's other requests at once.
TEST (PageBridge, InitialisationDataStillBeingMadeIsWaitedForWhenTheBootstrapIsAskedFor)
{
    std::promise<juce::var> later;
    // Held by pointer so the promise can be destroyed while the bridge keeps its future.
    auto abandoned = std::make_unique<std::promise<juce::var>>();
    const auto abandonedValue = abandoned->get_future().share();

    // The third argument goes into the script when the value is not made. "ready" is a plain
    // value; the other two depend on their futures.
    PageBridge bridge { PageBridgeOptions{}
                            .withNativeIntegrationEnabled()
                            .withInitialisationData ("ready", "first")
                            .withInitialisationData ("later", later.get_future().share(), "was late")
                            .withInitialisationData ("abandoned", abandonedValue, "not made")
                            .withEventListener ("note", [] (juce::var) {}) };
    // Destroying a promise that was never given a value stores a broken_promise exception in its
    // shared state, which the bridge sees as a value that was not made.
    abandoned.reset();   // its maker went away without a value

    // Asked for while a value is still being made: the server thread goes on.
    auto bootstrap = std::async (std::launch::async, [&]
    {
        httplib::Client client ("127.0.0.1", bridge.getPort());
        return client.Get ((pathOf (bridge.getRoot()) + "__juce__/bootstrap.js").c_str(), headersWith (bridge));
    });
    // The bootstrap request is still open after 200 ms, because it waits for "later".
    EXPECT_EQ (bootstrap.wait_for (200ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (postMessage (bridge, pageA, R"({"eventId":"note","payload":1})"), 204);
    // A long initialisation text that is not made yet gives 503 rather than blocking, and the post
    // above is handled at once, both within a second.
    EXPECT_EQ (get (bridge, pathOf (bridge.getRoot()) + "__juce__/initialisation?n=1", headersWith (bridge)), 503)
        << "a long text asked for before it is made: ask again";
    EXPECT_LT (std::chrono::steady_clock::now() - start, 1s);

    // Once "later" is set, the waiting bootstrap request can be answered.
    later.set_value ("made later");
    const auto answer = bootstrap.get();

    ASSERT_TRUE (answer);
    ASSERT_EQ (answer->status, 200);
    const auto config = veltrix::test::bootstrapConfigOf (answer->body);
    ASSERT_TRUE (config.is_object());
    const auto& data = config.at ("initialisationData");
    EXPECT_EQ (data.at ("ready"), nlohmann::json::array ({ "first" }));
    EXPECT_EQ (data.at ("later"), nlohmann::json::array ({ "made later" }));
    EXPECT_EQ (data.at ("abandoned"), nlohmann::json::array ({ "not made" }));
    // Each missing entry is a name and an index into that name's array of values; the abandoned
    // value is the first and only one, so its index is 0.
    EXPECT_EQ (config.at ("missingInitialisationData"), nlohmann::json::parse (R"([["abandoned", 0]])"));
}

// The bridge lets go of the values it was given as soon as its script is made
// (each text is then held once, by the bridge), and of the long texts once a
// page says it made its app from them and no other page asks for a while: a
// later page gets a script without values, all listed as missing, and asks
// for the documents.
TEST (PageBridge, InitialisationTextsAreLetGoOfOnceThePageMadeItsApp)
{
    // At twice the inline limit the pictures are deferred: the script holds null for them and the
    // page fetches them by number.
    const auto limit = PageBridge::inlineInitialisationLimit;
    const auto pictures = longText (2 * limit, "p");
    juce::DynamicObject::Ptr settings (new juce::DynamicObject());
    settings->setProperty ("mode", 2);
    std::promise<juce::var> later;

    PageBridge bridge { PageBridgeOptions{}
                            .withNativeIntegrationEnabled()
                            .withInitialisationData ("settings", juce::var (settings.get()))
                            .withInitialisationData ("pictures", later.get_future().share(), "{}") };
    later.set_value (juce::String (pictures));
    const auto root = pathOf (bridge.getRoot());

    const auto first = getResult (bridge, root + "__juce__/bootstrap.js");
    ASSERT_TRUE (first);
    const auto config = veltrix::test::bootstrapConfigOf (first->body);
    EXPECT_EQ (config.at ("initialisationData").at ("settings"), nlohmann::json::parse (R"([{"mode":2}])"));
    // A count of one means only the test's own pointer still refers to the settings object once
    // the script is made.
    EXPECT_EQ (settings->getReferenceCount(), 1) << "the bridge still holds the value it was given";
    // Only deferred long texts count here; the small settings value went into the script.
    EXPECT_EQ (bridge.getInitialisationTextBytes(), pictures.size());

    const auto text = root + "__juce__/initialisation?n=1";
    const auto fetched = getResult (bridge, text);
    ASSERT_TRUE (fetched);
    EXPECT_TRUE (fetched->body == pictures);

    // Only the page itself may say so.
    const auto initialised = root + "__juce__/" + "initialised" + "?client=" + pageA;
    // The initialised post needs the bridge's own Origin, so one from another site changes
    // nothing.
    EXPECT_EQ (post (bridge, initialised, "", headersWith (bridge, { { "Origin", "http://attacker.example" } })), 403);
    EXPECT_FALSE (bridge.hasReleasedInitialisationTexts());
    EXPECT_EQ (post (bridge, initialised, "", headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } })), 204);

    // Once no page has asked for a while: another page starting at the same
    // time gets them too.
    const auto asked = std::chrono::steady_clock::now();
    // A fetch after the page said it made its app starts the quiet period again, so a page
    // starting at the same time still gets the text.
    EXPECT_EQ (get (bridge, text, headersWith (bridge)), 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.hasReleasedInitialisationTexts(); }, 20000));
    // The release comes no sooner than the quiet period after that last fetch, with 100 ms of
    // allowance for timing.
    EXPECT_GE (std::chrono::steady_clock::now() - asked, PageBridge::initialisationQuietBeforeRelease - 100ms);
    EXPECT_EQ (bridge.getInitialisationTextBytes(), 0u);
    EXPECT_EQ (get (bridge, text, headersWith (bridge)), 404);

    const auto second = getResult (bridge, root + "__juce__/bootstrap.js");
    ASSERT_TRUE (second);
    const auto laterConfig = veltrix::test::bootstrapConfigOf (second->body);
    // After the release each value is null, nothing is left to fetch, and every value is listed as
    // missing at index 0.
    EXPECT_EQ (laterConfig.at ("initialisationData").at ("settings"), nlohmann::json::parse ("[null]"));
    EXPECT_EQ (laterConfig.at ("initialisationData").at ("pictures"), nlohmann::json::parse ("[null]"));
    EXPECT_EQ (laterConfig.at ("deferredInitialisationData"), nlohmann::json::array());
    EXPECT_EQ (laterConfig.at ("missingInitialisationData"), nlohmann::json::parse (R"([["settings", 0], ["pictures", 0]])"));
    EXPECT_FALSE (laterConfig.at ("initialisationData").at ("__juce__platform").empty());
}

// Nothing thrown while the texts are made leaves their thread (it would end
// the host): a value whose maker failed with something that is not a standard
// exception leaves the page a script without values, all listed as missing.
TEST (PageBridge, AFailureWhileTheTextsAreMadeLeavesAScriptWithoutValues)
{
    std::promise<juce::var> failing;
    // The exception is an int, not a std::exception, which the bridge must catch as well.
    failing.set_exception (std::make_exception_ptr (42));

    PageBridge bridge { PageBridgeOptions{}
                            .withNativeIntegrationEnabled()
                            .withInitialisationData ("first", "made")
                            .withInitialisationData ("failing", failing.get_future().share(), "{}") };

    const auto bootstrap = getResult (bridge, pathOf (bridge.getRoot()) + "__juce__/bootstrap.js");
    ASSERT_TRUE (bootstrap);
    ASSERT_EQ (bootstrap->status, 200);
    const auto config = veltrix::test::bootstrapConfigOf (bootstrap->body);
    ASSERT_TRUE (config.is_object());
    // Even "first", which was given directly, comes out null: a failed maker leaves the script
    // with no values at all, and both names are listed as missing.
    EXPECT_EQ (config.at ("initialisationData").at ("first"), nlohmann::json::parse ("[null]"));
    EXPECT_EQ (config.at ("missingInitialisationData"), nlohmann::json::parse (R"([["first", 0], ["failing", 0]])"));
}

// A page's long initialisation text is copied when the page asks for it.
// Without the memory for that copy (hundreds of megabytes of pictures, on a
// full machine) the page is refused and asks again later; the host goes on.
// Run in a child process of its own, whose address space is then limited.
TEST (PageBridgeDeathTest, NoMemoryForALongTextRefusesThePageAndEndsNothing)
{
#if VELTRIX_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out, and reserve address space of their own";
#else
    // The threadsafe style starts the test binary anew in the child, which runs only this test, so
    // the address-space limit binds that child alone.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            const int code = []
            {
                // 96 MiB of text, more than the 48 MiB of headroom the child is given later, so
                // copying it cannot succeed.
                const std::size_t textBytes = std::size_t { 96 } * 1024 * 1024;
                juce::String pictures;
                {
                    // Built inside a block, so the temporary std::string is freed before the
                    // child's memory is measured.
                    const std::string bytes (textBytes, 'p');
                    pictures = juce::String (juce::CharPointer_UTF8 (bytes.data()), bytes.size());
                }
                auto bridge = std::make_unique<PageBridge> (PageBridgeOptions{}
                                                                .withNativeIntegrationEnabled()
                                                                .withInitialisationData ("pictures", pictures));
                // Clearing the test's string leaves the bridge holding the only copy of the text.
                pictures = {};
                const auto root = pathOf (bridge->getRoot());
                const auto bootstrap = getResult (*bridge, root + "__juce__/bootstrap.js");

                if (! bootstrap || bootstrap->status != 200)
                    return 2;

                // Room for a little more than what is held now, not for the copy.
                long pages = 0;
                // The first field of /proc/self/statm is the process's total size in pages.
                std::ifstream ("/proc/self/statm") >> pages;
                rlimit limit {};
                ::getrlimit (RLIMIT_AS, &limit);
                const auto unlimited = limit;
                // The new limit is the current size plus 48 MiB: room for a little more work, not
                // for a 96 MiB copy.
                limit.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + 48 * 1024 * 1024;

                if (::setrlimit (RLIMIT_AS, &limit) != 0)
                    return 3;

                // The request for the long text has to fail with 500 when its copy cannot be made,
                // while the process goes on.
                const auto refused = get (*bridge, root + "__juce__/initialisation?n=1", headersWith (*bridge));
                ::setrlimit (RLIMIT_AS, &unlimited);
                // With the old limit back, the bootstrap is served again and the bridge still
                // holds all 96 MiB, so the refusal lost nothing.
                const auto again = get (*bridge, root + "__juce__/bootstrap.js", headersWith (*bridge));
                const bool held = bridge->getInitialisationTextBytes() == textBytes;
                std::fprintf (stderr, "refused with %d, then %s\n", refused, again == 200 && held ? "served again" : "not served");
                bridge.reset();
                // Exit code 0 only when all three checks hold; codes 2 and 3 mark an earlier step
                // that failed, and the stderr line has to match as well.
                return refused == 500 && again == 200 && held ? 0 : 1;
            }();
            std::exit (code);
        },
        testing::ExitedWithCode (0), "refused with 500, then served again");
#endif
}

// Texts from the inline limit on are not carried by the bootstrap script: it
// holds null in their place and lists them; the page fetches each, byte for
// byte, by its number. A text still being made counts by its size once made.
TEST (PageBridge, LongInitialisationTextsAreFetchedByNumber)
{
    // One byte under the limit stays in the script; exactly at the limit is deferred.
    const auto limit = PageBridge::inlineInitialisationLimit;
    const auto justShort = longText (limit - 1, "a");
    const auto atLimit = longText (limit, "b");
    // The piece contains a multi-byte character, so the rebuilt text must match byte for byte.
    // longText may overshoot, but the text stays at least three times the limit.
    const auto madeLater = longText (3 * limit, "{\"\xc3\xa9\":\"data:image/jpeg;base64,/9j/\"}");

    std::promise<juce::var> later;
    PageBridge bridge { PageBridgeOptions{}
                            .withNativeIntegrationEnabled()
                            .withInitialisationData ("short", juce::String (justShort))
                            .withInitialisationData ("mixed", "small")
                            .withInitialisationData ("mixed", juce::String (atLimit))
                            .withInitialisationData ("number", 12)
                            .withInitialisationData ("later", later.get_future().share(), "{}") };
    later.set_value (juce::String::fromUTF8 (madeLater.data(), (int) madeLater.size()));

    const auto root = pathOf (bridge.getRoot());
    const auto bootstrap = getResult (bridge, root + "__juce__/bootstrap.js");
    ASSERT_TRUE (bootstrap);
    ASSERT_EQ (bootstrap->status, 200);

    const auto config = veltrix::test::bootstrapConfigOf (bootstrap->body);
    ASSERT_TRUE (config.is_object());
    const auto& data = config.at ("initialisationData");
    EXPECT_EQ (data.at ("short"), nlohmann::json::array ({ justShort }));
    // Two values under one name: the small one stays in the script, and the long second one is
    // null and deferred at index 1.
    EXPECT_EQ (data.at ("mixed"), nlohmann::json::parse (R"(["small", null])"));
    EXPECT_EQ (data.at ("number"), nlohmann::json::array ({ 12 }));
    EXPECT_EQ (data.at ("later"), nlohmann::json::parse ("[null]"));
    // Deferred values get numbers from 1 in this order, so "mixed" at index 1 is n=1 and "later",
    // once made, is n=2.
    EXPECT_EQ (config.at ("deferredInitialisationData"), nlohmann::json::parse (R"([["mixed", 1], ["later", 0]])"));

    struct Case { std::string query; int status; const std::string* body; };
    // Numbers outside 1 to 2, a non-numeric number and a missing query all give 404 here, not 400.
    const Case cases[] = {
        { "?n=1", 200, &atLimit },
        { "?n=2", 200, &madeLater },
        { "?n=3", 404, nullptr },
        { "?n=0", 404, nullptr },
        { "?n=x", 404, nullptr },
        { "", 404, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        const auto answer = getResult (bridge, root + "__juce__/initialisation" + c.query);
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, c.status);

        if (c.body != nullptr)
        {
            EXPECT_TRUE (answer->body == *c.body) << answer->body.size() << " bytes";
            EXPECT_EQ (answer->get_header_value ("Content-Type"), "text/plain; charset=utf-8");
        }
    }

    const auto target = root + "__juce__/initialisation?n=1";
    EXPECT_EQ (get (bridge, target, headersWith (bridge, { { "Origin", "http://attacker.example" } })), 403);
    EXPECT_EQ (get (bridge, target, headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } })), 200);
    // 64 zeros in place of the secret give 404 even for a valid number.
    EXPECT_EQ (get (bridge, "/" + std::string (64, '0') + "/__juce__/initialisation?n=1", headersWith (bridge)), 404);
}

// The bridge starts making its bootstrap when it is made; a value that never
// comes does not hold up its destruction for the late-value time-out.
TEST (PageBridge, GoesAtOnceWhileItsBootstrapWaitsForAValue)
{
    std::promise<juce::var> never;
    // The future never gets a value, and the bridge starts making its bootstrap when constructed,
    // so a thread is waiting on it at destruction.
    auto bridge = std::make_unique<PageBridge> (PageBridgeOptions{}
                                                    .withNativeIntegrationEnabled()
                                                    .withInitialisationData ("never", never.get_future().share(), "late"));
    ASSERT_TRUE (bridge->isRunning());

    const auto start = std::chrono::steady_clock::now();
    // Destruction may not wait out the time-out for late values; 5 seconds is the upper bound.
    bridge.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
}

// Strangers on this machine (without the secret) and a flood of event streams
// cannot keep the page from the bridge: a stranger's silent connection gives
// its slot to the next client, one promising a body for an address outside
// the root is refused before the body, and streams beyond the bridge's
// bound close the oldest. The page's next message is answered at once.
TEST (PageBridge, KeepsRoomForItsPageWhateverStrangersAndStreamsHold)
{
    PageBridge bridge { PageBridgeOptions{}.withEventListener ("note", [] (juce::var) {}) };
    const auto host = "Host: 127.0.0.1:" + std::to_string (bridge.getPort()) + "\r\n";

    std::vector<std::unique_ptr<RawHttpClient>> strangers;

    // Seventy connections that send nothing; the bridge has to keep serving other clients while
    // they stay open.
    for (int i = 0; i < 70; ++i)
        strangers.push_back (std::make_unique<RawHttpClient> (bridge.getPort()));

    // Each post outside the root declares 100000 bytes but sends one. The reply must come within a
    // second as a 404 decided from the head, without waiting for the body.
    for (int i = 0; i < 10; ++i)
    {
        RawHttpClient promising (bridge.getPort());
        ASSERT_TRUE (promising.send ("POST /guess/__juce__/message?client=x HTTP/1.1\r\n" + host
                                     + "Content-Length: 100000\r\n\r\n{"));
        const auto reply = promising.receiveResponse (1s);
        EXPECT_EQ (reply.rfind ("HTTP/1.1 404 ", 0), 0u) << "the body was waited for: " << reply;
    }

    std::vector<std::unique_ptr<EventStreamClient>> streams;

    // Adding 1000 keeps every flood id four digits long, from flood1000 to flood1069.
    for (int i = 0; i < 70; ++i)
        streams.push_back (openStream (bridge, "flood" + std::to_string (1000 + i)));

    // More streams than maxOpenStreams: the count settles at the bound, the oldest stream is
    // closed and the newest stays open.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (std::size_t) bridge.getConnectedPageCount() == PageBridge::maxOpenStreams; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streams.front()->hasEnded(); }));
    EXPECT_FALSE (streams.back()->hasEnded());

    const std::string body = R"({"eventId":"note","payload":1})";
    // A raw client sending the whole request at once, with a 1-second deadline on the reply.
    RawHttpClient page (bridge.getPort());
    ASSERT_TRUE (page.send ("POST " + messageTarget (bridge, pageA) + " HTTP/1.1\r\n" + host
                            + "Origin: " + bridge.getOrigin().toStdString() + "\r\n"
                            + "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string (body.size())
                            + "\r\n\r\n" + body));
    const auto reply = page.receiveResponse (1s);
    EXPECT_EQ (reply.rfind ("HTTP/1.1 204 ", 0), 0u) << "not answered within a second: " << reply;
}

// No answer of the bridge may be kept by a cache, whatever it is: a cache
// entry would hold the secret address.
TEST (PageBridge, NoAnswerMayBeCached)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    const auto host = "Host: 127.0.0.1:" + std::to_string (bridge.getPort()) + "\r\n";
    const auto root = pathOf (bridge.getRoot());

    struct Case { const char* what; std::string request; const char* status; };
    const Case cases[] = {
        { "bootstrap", "GET " + root + "__juce__/bootstrap.js HTTP/1.1\r\n" + host + "\r\n", "200" },
        { "outside the root", "GET /elsewhere HTTP/1.1\r\n" + host + "\r\n", "404" },
        { "another host", "GET " + root + "__juce__/bootstrap.js HTTP/1.1\r\nHost: example.com\r\n\r\n", "403" },
        { "malformed request", "GET " + root + " HTTP/1.1\r\nNo Colon Here\r\n\r\n", "400" },
        { "body over the limit", "POST " + root + "__juce__/message?client=a HTTP/1.1\r\n" + host
                                 + "Content-Length: " + std::to_string (PageBridge::maxMessageSize + 1) + "\r\n\r\n", "413" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RawHttpClient client (bridge.getPort());
        ASSERT_TRUE (client.send (c.request));
        const auto reply = client.receiveResponse();
        EXPECT_EQ (reply.rfind (std::string ("HTTP/1.1 ") + c.status + " ", 0), 0u) << reply;
        // The head is cut two bytes past the end of the last header line, keeping its CRLF, so a
        // search for "\r\nCache-Control: no-store\r\n" also finds it when it is the last header.
        const auto head = reply.substr (0, reply.find ("\r\n\r\n") + 2);
        // Every reply must forbid caching, including 403, 404, 400 and 413 replies and replies to
        // requests outside the root.
        EXPECT_NE (head.find ("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
    }
}

namespace
{
// What a stream carried: "id=payload" for an event sent whole, "id=<large>"
// or "id=<text>" rebuilt from its body for a large event's notice, and the
// bridge's own notices as their JSON text.
std::vector<std::string> carriedBy (const PageBridge& bridge, EventStreamClient& stream, TestPage& page,
                                    const std::string& large = {})
{
    // Whole events show as id=payload. Notices with a body show as the rebuilt text, or <large>
    // when it equals the given large text. Other notices show their JSON.
    std::vector<std::string> carried;

    for (const auto& event : stream.getEvents())
    {
        if (! event.eventId.empty())
        {
            carried.push_back (event.eventId + "=" + event.payloadJson);
            continue;
        }

        const auto notice = nlohmann::json::parse (event.noticeJson);

        // A notice without a body is one of the bridge's own: same, dropped or lost.
        if (! notice.contains ("body"))
        {
            carried.push_back (event.noticeJson);
            continue;
        }

        const auto text = offMessageThread ([&] { return page.rebuild (bridge, event).value_or ("(failed)"); });
        // A large text too long to compare as a string prints as <large> when it matches.
        carried.push_back (notice.at ("event").get<std::string>() + "=" + (! large.empty() && text == large ? "<large>" : text));
    }

    return carried;
}

// The numbers of the messages a stream carried that the bridge keeps.
std::vector<std::uint64_t> keptNumbers (const EventStreamClient& stream)
{
    std::vector<std::uint64_t> numbers;

    // A number of 0 marks an event the bridge does not keep, such as a document or a notice.
    for (const auto& event : stream.getEvents())
        if (event.number != 0)
            numbers.push_back (event.number);

    return numbers;
}

// A page that comes back on a new stream, saying what it handled.
std::unique_ptr<EventStreamClient> openStreamAfter (const PageBridge& bridge, const std::string& clientId, std::uint64_t lastHandled)
{
    // The after parameter gives the number of the last message the page handled. It waits only for
    // the status, not for the connected count.
    auto stream = std::make_unique<EventStreamClient> (bridge.getPort(), pathOf (bridge.getRoot()) + "__juce__/events?client="
                                                                             + clientId + "&" + "after" + "="
                                                                             + std::to_string (lastHandled));
    EXPECT_EQ (stream->waitForStatus(), 200);
    return stream;
}

int acknowledge (const PageBridge& bridge, const std::string& clientId, std::uint64_t upTo)
{
    // Tells the bridge the page handled every kept message up to and including upTo, which the
    // bridge then lets go of.
    return post (bridge, pathOf (bridge.getRoot()) + "__juce__/" + "acknowledge" + "?client=" + clientId + "&n=" + std::to_string (upTo),
                 "", headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } }));
}

void disconnect (PageBridge& bridge, EventStreamClient& stream, int stillConnected = 0)
{
    // Waits until the bridge's count has dropped to the given number of pages still connected.
    stream.disconnect();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == stillConnected; }));
}
} // namespace

TEST (PageBridge, APageThatConnectsGetsTheLatestOfEachDocumentAndTheMessagesWaitingForIt)
{
    // Marks "toast" as a message event: each one is kept and numbered. Other event ids are
    // documents, of which only the latest text is handed to a page that connects.
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled().withMessageEvent ("toast") };
    const std::string picture = "data:image/jpeg;base64," + std::string (100 * 1024, 'P');
    const auto large = R"({"p":")" + picture + "\"}";

    // Before any page connects.
    bridge.emitEvent ("a", 1);
    bridge.emitEvent ("b", 1);
    bridge.emitEvent ("toast", "t1");
    bridge.emitEvent ("a", 2);
    bridge.emitEvent ("pictures", juce::String (large));
    bridge.emitEvent ("toast", "t2");

    auto streamA = openStream (bridge, pageA);
    TestPage a { pageA };
    ASSERT_TRUE (waitForEvents (*streamA, 5));
    // Ordered by when each kept item was last emitted: b=1 comes first because a's latest, a=2,
    // was emitted after toast t1. The superseded a=1 is not sent.
    EXPECT_EQ (carriedBy (bridge, *streamA, a, large),
               (std::vector<std::string> { "b=1", "toast=\"t1\"", "a=2", "pictures=<large>", "toast=\"t2\"" }));

    // Only the messages carry a number, in increasing order.
    const auto numbers = keptNumbers (*streamA);
    // Only the two toasts carry a number.
    ASSERT_EQ (numbers.size(), 2u);
    EXPECT_LT (numbers[0], numbers[1]);

    // A second page gets the documents; the messages went to the first.
    auto streamB = openStream (bridge, pageB);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 2; }));
    TestPage b { pageB };
    ASSERT_TRUE (waitForEvents (*streamB, 3));
    // Emitted with both pages connected, so t3 goes to both, numbered like every toast.
    bridge.emitEvent ("toast", "t3");
    ASSERT_TRUE (waitForEvents (*streamB, 4));
    ASSERT_TRUE (waitForEvents (*streamA, 6));
    EXPECT_EQ (carriedBy (bridge, *streamB, b, large), (std::vector<std::string> { "b=1", "a=2", "pictures=<large>", "toast=\"t3\"" }));
    // B's only numbered event is t3, the last one A received too: the earlier toasts were handed
    // to A and are not handed to B.
    EXPECT_EQ (keptNumbers (*streamB), std::vector<std::uint64_t> { keptNumbers (*streamA).back() });
}

// The answer to a call and a message sent while the page has no stream (a
// body it could not fetch, a stream closed as stalled), or written into a
// stream that died unread, reach the page on its next stream, once, after
// the documents; what it said it handled is not sent again and is let go of.
TEST (PageBridge, AnswersAndMessagesAreKeptForTheirPageUntilItHandledThem)
{
    PageBridgeOptions::NativeFunctionCompletion later;
    PageBridge bridge { PageBridgeOptions{}
                            .withMessageEvent ("toast")
                            .withNativeFunction ("create", [&] (const juce::Array<juce::var>&, auto complete) { later = complete; }) };

    // The first stream handles one toast; its number is what the page will report handled.
    auto first = openStream (bridge, pageA);
    bridge.emitEvent ("toast", "seen");
    ASSERT_TRUE (waitForEvents (*first, 1));
    // The number of the one message handled on this stream, given later as the after parameter.
    const auto seen = first->getEvents()[0].number;
    EXPECT_EQ (postMessage (bridge, pageA, invocation ("create", "[\"title\"]", 3)), 204);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return later != nullptr; }));

    // The stream goes while the call runs; its answer and a toast come meanwhile.
    disconnect (bridge, *first);
    bridge.emitEvent ("document", 1);
    // The stream is gone, so the completion is kept for the page, after the document emitted
    // before it.
    later (true);
    bridge.emitEvent ("toast", "while restarting");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getAnsweredCallCount() == 1; }));

    // The page reports up to "seen", so it gets the latest document, then the completion and the
    // toast that arrived without a stream, three in all.
    auto second = openStreamAfter (bridge, pageA, seen);
    ASSERT_TRUE (waitForEvents (*second, 3));
    const auto events = second->getEvents();
    EXPECT_EQ (events[0].eventId, "document");
    EXPECT_EQ (events[1].eventId, "__juce__complete");
    EXPECT_EQ (nlohmann::json::parse (events[1].payloadJson), completion (3, true));
    EXPECT_EQ (events[2].payloadJson, "\"while restarting\"");
    // Nothing is handed twice and nothing more follows.
    EXPECT_EQ (second->getEventCount(), 3u);

    // Written into a stream that dies before the page handled them: again.
    disconnect (bridge, *second);
    // The page reports the completion handled but not the toast, so the new stream hands over the
    // document and then the toast again.
    auto third = openStreamAfter (bridge, pageA, events[1].number);
    ASSERT_TRUE (waitForEvents (*third, 2));
    EXPECT_EQ (third->getEvents()[1].payloadJson, "\"while restarting\"");

    // Handled and said so: let go of, and not sent again.
    EXPECT_GT (bridge.getKeptMessageCount(), 0u);
    // Acknowledging up to the toast's number lets go of everything the page had kept.
    EXPECT_EQ (acknowledge (bridge, pageA, events[2].number), 204);
    EXPECT_EQ (bridge.getKeptMessageCount(), 0u);
    disconnect (bridge, *third);
    auto fourth = openStreamAfter (bridge, pageA, events[2].number);
    bridge.emitEvent ("marker", true);
    ASSERT_TRUE (waitForEvents (*fourth, 2));
    EXPECT_EQ (fourth->getEvents()[0].eventId, "document");
    EXPECT_EQ (fourth->getEvents()[1].eventId, "marker");

    // Acknowledgements come from the page itself.
    const auto target = pathOf (bridge.getRoot()) + "__juce__/" + "acknowledge" + "?client=" + pageA + "&n=1";
    // An acknowledgement without Origin, or with another site's, is refused. A missing n gives
    // 400.
    EXPECT_EQ (post (bridge, target, "", headersWith (bridge)), 403);
    EXPECT_EQ (post (bridge, target, "", headersWith (bridge, { { "Origin", "http://attacker.example" } })), 403);
    EXPECT_EQ (post (bridge, pathOf (bridge.getRoot()) + "__juce__/" + "acknowledge" + "?client=" + pageA, "",
                     headersWith (bridge, { { "Origin", bridge.getOrigin().toStdString() } })), 400);
}

// A page that took the messages waiting for it and lost its stream half-way
// through handling them gets the rest, and only the rest; another page that
// starts meanwhile gets none of them.
TEST (PageBridge, AHandOverThatFailsHalfWaySendsNothingTwice)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled().withMessageEvent ("toast") };

    // Fifty toasts before any page connects: all wait for the first page that starts.
    for (int i = 0; i < 50; ++i)
        bridge.emitEvent ("toast", i);

    auto first = openStream (bridge, pageA);
    ASSERT_TRUE (waitForEvents (*first, 50));
    // The page had handled up to the twentieth of them, at index 19.
    const auto handledUpTo = first->getEvents()[19].number;
    disconnect (bridge, *first);

    // B starts after A took the waiting messages, so B gets none of them.
    auto other = openStream (bridge, pageB);
    auto second = openStreamAfter (bridge, pageA, handledUpTo);
    bridge.emitEvent ("marker", true);
    // A gets toasts 20 to 49, thirty in all, and then the marker: 31 events.
    ASSERT_TRUE (waitForEvents (*second, 31));
    ASSERT_TRUE (waitForEvents (*other, 1));

    std::vector<std::string> payloads;
    for (const auto& event : second->getEvents())
        payloads.push_back (event.payloadJson);

    std::vector<std::string> expected;
    for (int i = 20; i < 50; ++i)
        expected.push_back (std::to_string (i));
    expected.push_back ("true");

    EXPECT_EQ (payloads, expected);
    EXPECT_EQ (other->getEventCount(), 1u);
    EXPECT_EQ (other->getEvents()[0].eventId, "marker");
}

// More messages than the bound for a page that cannot take them: the oldest
// go, and the page is told how many it missed (the page reports it; the
// plug-in logs it).
TEST (PageBridge, MessagesBeyondTheBoundAreDroppedAndThePageIsToldHowMany)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled().withMessageEvent ("toast") };
    auto first = openStream (bridge, pageA);
    bridge.emitEvent ("toast", -1);
    ASSERT_TRUE (waitForEvents (*first, 1));
    const auto handled = first->getEvents()[0].number;
    disconnect (bridge, *first);

    // 44 toasts more than a page's bound, while the page has no stream.
    const auto overflow = (int) KeptMessages::maxMessagesPerPage + 44;

    for (int i = 0; i < overflow; ++i)
        bridge.emitEvent ("toast", i);

    auto second = openStreamAfter (bridge, pageA, handled);
    // The dropped notice and then bound messages.
    ASSERT_TRUE (waitForEvents (*second, KeptMessages::maxMessagesPerPage + 1));
    const auto events = second->getEvents();
    // The notice comes first and says how many were dropped.
    EXPECT_EQ (nlohmann::json::parse (events[0].noticeJson), (nlohmann::json { { "dropped", 44 } }));
    // With N the bound, toasts 0 to N+43 were sent and the oldest 44, numbered 0 to 43, went, so
    // the first kept toast is 44 and the last is N+43.
    EXPECT_EQ (events[1].payloadJson, "44");
    EXPECT_EQ (events.back().payloadJson, std::to_string (overflow - 1));
}

// A page the bridge forgot (beyond the pages it keeps records of) is told, as
// it comes back, that the calls it made before stay unanswered.
TEST (PageBridge, APageTheBridgeForgotLearnsItsEarlierCallsStayUnanswered)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    auto first = openStream (bridge, pageA);
    disconnect (bridge, *first);

    // maxKnownPages other pages connect and leave after A, so A is the page quiet the longest and
    // is forgotten.
    for (std::size_t i = 0; i < KeptMessages::maxKnownPages; ++i)
    {
        auto stream = openStream (bridge, "other" + std::to_string (1000 + i));
        disconnect (bridge, *stream);
    }

    // Any after value marks a page coming back; the bridge no longer knows A, so the first event
    // is the lost notice.
    auto back = openStreamAfter (bridge, pageA, 5);
    bridge.emitEvent ("marker", true);
    ASSERT_TRUE (waitForEvents (*back, 2));
    EXPECT_EQ (nlohmann::json::parse (back->getEvents()[0].noticeJson), (nlohmann::json { { "lost", true } }));
    EXPECT_EQ (back->getEvents()[1].eventId, "marker");

    // A page that starts is not told anything of the kind.
    auto fresh = openStream (bridge, pageB);
    // A page opened without after starts fresh and gets only the marker, with no lost notice.
    bridge.emitEvent ("marker", false);
    ASSERT_TRUE (waitForEvents (*fresh, 2));
    EXPECT_EQ (fresh->getEvents()[0].eventId, "marker");
}

// The latest large text of a document is kept for pages to come, until a
// small one replaces it (a picture map that emptied): then the bridge holds
// none of it, and a page that connects gets the small one alone.
TEST (PageBridge, AKeptLargeTextGoesWhenASmallOneReplacesIt)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    const auto pictures = juce::String ("{\"a\":\"data:image/jpeg;base64," + std::string (200 * 1024, 'F') + "\"}");

    bridge.emitEvent ("cachedPicturesHDUpdate", pictures);
    // An equal text is kept once, so the kept size is that of one text.
    bridge.emitEvent ("cachedPicturesHDUpdate", pictures); // again: one text kept
    // The kept size is counted in UTF-8 bytes.
    EXPECT_EQ (bridge.getKeptTextBytes(), (std::size_t) pictures.getNumBytesAsUTF8());

    // A small text replaces the large one, and the bridge keeps none of the large one.
    bridge.emitEvent ("cachedPicturesHDUpdate", "{}");
    EXPECT_EQ (bridge.getKeptTextBytes(), 0u);

    auto stream = openStream (bridge, pageA);
    bridge.emitEvent ("marker", true);
    ASSERT_TRUE (waitForEvents (*stream, 2));
    const auto events = stream->getEvents();
    EXPECT_EQ (events[0].eventId, "cachedPicturesHDUpdate");
    // The small document comes whole as a JSON string, ahead of the marker.
    EXPECT_EQ (events[0].payloadJson, "\"{}\"");
    EXPECT_EQ (events[1].eventId, "marker");
}

TEST (PageBridge, APageReconnectingAfterALostBodyGetsTheTextAgainNotANoticeOfIt)
{
    PageBridge bridge { PageBridgeOptions{}.withNativeIntegrationEnabled() };
    const auto large = juce::String ("{\"p\":\"" + std::string (100 * 1024, 'Q') + "\"}");
    auto first = openStream (bridge, pageA);

    // The body is announced but never fetched: the page lost it and opens a
    // fresh stream.
    bridge.emitEvent ("pictures", large);
    ASSERT_TRUE (waitForEvents (*first, 1));
    // The stream goes without the body being fetched, so the page never received the text.
    first->disconnect();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bridge.getConnectedPageCount() == 0; }));
    auto second = openStream (bridge, pageA);
    // The new stream is handed the latest "pictures" with a body, since this stream was sent
    // nothing yet. The repeat then comes as a short notice.
    bridge.emitEvent ("pictures", large);
    ASSERT_TRUE (waitForEvents (*second, 2));

    TestPage page { pageA };
    const auto events = second->getEvents();
    // The first event rebuilds to the whole large text, not a notice of it.
    EXPECT_TRUE (offMessageThread ([&] { return page.rebuild (bridge, events[0]); }) == large.toStdString());
    // The repeat emitted on the new stream is a short notice, since this stream was already sent
    // the text.
    EXPECT_EQ (nlohmann::json::parse (events[1].noticeJson),
               (nlohmann::json { { "same", true }, { "event", "pictures" }, { "text", true } }));
}
