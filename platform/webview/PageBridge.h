#pragma once

#include "platform/webview/EventStreams.h"
#include "platform/webview/InitialisationTexts.h"
#include "platform/webview/PageBridgeOptions.h"
#include "platform/http/HttpServer.h"
#include "platform/http/HttpServerThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct BridgeMessage;

// The plug-in's side of the page bridge: a loopback HTTP server that serves a
// page from the resource provider and carries native-function calls and events
// between that page and the plug-in. Any number of pages may be connected at
// once (the embedded browser, a test browser); each is told apart by the
// random client id its bootstrap script makes.
//
// Addresses, below the root http://127.0.0.1:PORT/<secret>/ (the secret is 256
// random bits, fresh for every bridge, and is never logged):
//   GET  <root>X                    the resource provider's answer for "/X"
//                                   ("/" for the root); HTML gets the bootstrap
//                                   script tags at the top of its <head>
//   GET  <root>__juce__/bootstrap.js, <root>__juce__/user-script/N.js
//   GET  <root>__juce__/initialisation?n=N  the Nth initialisation text too
//                                   long for the bootstrap script
//   GET  <root>__juce__/events?client=ID    the page's Server-Sent Events stream
//                                   (read by the bootstrap with fetch)
//   GET  <root>__juce__/body?client=ID&n=N  the body of a large event the
//                                   stream announced to that page (once)
//   POST <root>__juce__/message?client=ID   one message from the page
//   POST <root>__juce__/acknowledge, <root>__juce__/initialised  (below)
// (the names of paths, fields, notices and settings that the page's script
// spells too are in webview/pageBridgeContract.json, PageBridgeContract.h)
//
// Refused: a path outside the root (404), a Host other than 127.0.0.1:PORT
// (403, against DNS rebinding), a post whose Origin is not the root's origin or
// is missing (403: browsers send Origin with every POST fetch, same-origin ones
// included; WebKitGTK 2.50 and Chromium 156 send "http://127.0.0.1:PORT", as the
// embedded-engine and end-to-end tests show), an Origin of another site on the
// event stream, a body or an initialisation text (403).
//
// Events and answers travel on the pages' event streams (see EventStreams):
// small events whole, large ones as bodies the page fetches, which carry only
// the long strings it does not hold yet. Nothing emitted is lost while a page
// starts, nor while its stream restarts (a failed body, a stream closed as
// stalled): a page that connects is handed first the latest event of each
// document event id emitted so far (each carries a whole document, newer than
// the initialisation data, see KeptDocuments), then what was kept for it (see
// KeptMessages): the events of message ids (see
// PageBridgeOptions::withMessageEvent) and the answers to its calls that it
// has not said it handled, or, for a page that starts, the messages emitted
// while no page was known. The page keeps what arrives before it listens
// (bootstrap.js). A page says what it handled with
//   POST <root>__juce__/acknowledge?client=ID&n=N
// and, opening its stream again, with after=N on the stream's request.
//
// The initialisation data is made and held by InitialisationTexts; a page says
//   POST <root>__juce__/initialised?client=ID
// once its app is made from it, and the long texts go.
//
// HTML answers carry "Referrer-Policy: same-origin", so the page's requests
// to other sites never carry the secret address (that policy still sends
// Origin on the page's own posts). Paths under <root>__juce__/ belong to the
// bridge, never to the resource provider.
//
// Threads: the server runs on a thread of its own. Messages, native functions,
// event listeners and the resource provider run on the message thread; the
// server never waits for it (a resource's answer does, and its connection
// closes after it). Native functions run one at a time; a completion reaches only the page that made the
// call, on its stream, after every event emitted before it. Construct and
// destroy the bridge on the message thread; a message or completion still
// queued when it goes is dropped.
class PageBridge
{
public:
    using Resource = PageBridgeOptions::Resource;

    // Largest message a page may post (a picture's data URL fits many times).
    static constexpr std::size_t maxMessageSize = std::size_t { 128 } * 1024 * 1024;

    // Bytes a page's stream may hold unsent before the page counts as stalled
    // and its stream is closed (bodies not fetched yet count too); when it
    // reconnects it is handed the latest documents and what was kept for it.
    static constexpr std::size_t maxUnsentBytesPerPage = EventStreams::maxUnsentBytesPerPage;

    // Event streams open at once: a page that opens one more closes its own
    // earlier stream, and a stream beyond this many closes the stream opened
    // longest ago, so streams never take the connections pages need.
    static constexpr std::size_t maxOpenStreams = EventStreams::maxOpenStreams;

    // Event texts from this size on are sent as a body the page fetches.
    static constexpr std::size_t inlineEventLimit = EventStreams::inlineEventLimit;

    // Initialisation texts from this size on are fetched by the page rather
    // than carried in its bootstrap script (see BootstrapScript.h).
    static constexpr std::size_t inlineInitialisationLimit = 64 * 1024;

    // Strings of an event's text from this length on are sent to a page once.
    static constexpr std::size_t minimumSharedStringLength = EventStreams::minimumSharedStringLength;

    // Starts the server; when it cannot (no socket, no random source) the bridge
    // stays inert and getRoot() is empty.
    explicit PageBridge (PageBridgeOptions options);
    ~PageBridge();

    PageBridge (const PageBridge&) = delete;
    PageBridge& operator= (const PageBridge&) = delete;

    // "http://127.0.0.1:PORT/<secret>/", or empty when the server is not running.
    const juce::String& getRoot() const noexcept { return root; }

    // "http://127.0.0.1:PORT", or empty.
    const juce::String& getOrigin() const noexcept { return origin; }

    std::uint16_t getPort() const noexcept { return port; }
    bool isRunning() const noexcept { return port != 0; }

    // Sends the event to every connected page, in call order; the frame is built
    // once and shared between the pages. Callable from any thread.
    void emitEvent (const juce::Identifier& eventId, const juce::var& payload);

    // How long the bootstrap script waits for initialisation data still being made.
    static constexpr std::chrono::seconds lateValueTimeout { 30 };

    // How long after the last page asked for its bootstrap script or an
    // initialisation text the texts are let go of, once a page made its app
    // from them: pages that start at the same time (the embedded one and a
    // test's browser, say) get them too.
    static constexpr std::chrono::seconds initialisationQuietBeforeRelease { 2 };

    // Pages whose event stream is open.
    int getConnectedPageCount() const;

    // Native-function calls answered so far, from every page: each counts once
    // its answer is kept for its page and sent, after the events it caused.
    int getAnsweredCallCount() const noexcept { return answeredCalls.load(); }

    // Requests for initialisation texts left out of the bootstrap script, from
    // every page, counted as they come (refused ones too).
    int getInitialisationTextRequestCount() const noexcept { return initialisationTextRequests.load(); }

    // Requests for the bootstrap script, counted as they come.
    int getBootstrapRequestCount() const noexcept { return bootstrapRequests.load(); }

    // What the bridge holds for pages to come, for tests and measurements:
    // bytes of the large document texts it keeps, bytes of the long
    // initialisation texts it holds, and the messages and answers kept.
    std::size_t getKeptTextBytes();
    std::size_t getInitialisationTextBytes() const;
    bool hasReleasedInitialisationTexts() const;
    std::size_t getKeptMessageCount() const;

private:
    using Stream = std::shared_ptr<HttpStream>;
    using Clock = std::chrono::steady_clock;

    // Server thread: the checks every request passes first (Host, the secret
    // root), then one route per address.
    void addRoutes();
    bool admit (const HttpRequest& request, HttpResponse& response) const;
    bool isFromThisOrigin (const HttpRequest& request) const;
    void serveResource (const HttpRequest& request, HttpResponse& response);
    void serveBootstrap (const HttpRequest& request, HttpResponse& response);
    void serveInitialisationText (const HttpRequest& request, HttpResponse& response);
    void acceptInitialised (const HttpRequest& request, HttpResponse& response);
    void serveUserScript (const HttpRequest& request, HttpResponse& response);
    void openEventStream (const HttpRequest& request, HttpResponse& response);
    void serveBody (const HttpRequest& request, HttpResponse& response);
    void acceptMessage (const HttpRequest& request, HttpResponse& response);
    void acceptAcknowledgement (const HttpRequest& request, HttpResponse& response);

    // Message thread
    void answerResource (const juce::String& path, HttpResponse& response);
    void dispatch (const std::string& clientId, const BridgeMessage& message);
    void invokeNativeFunction (const std::string& clientId, const juce::var& invocation);
    PageBridgeOptions::NativeFunctionCompletion makeCompletion (const std::string& clientId, std::int64_t promiseId);

    const std::unique_ptr<InitialisationTexts> initialisation; // takes its values out of the options first
    const PageBridgeOptions options;
    const bool integrationEnabled;

    std::string secret;
    std::string rootPath;          // "/<secret>/"
    std::string injectedMarkup;    // the script tags HTML pages get
    juce::String root, origin;
    std::string hostHeader;        // "127.0.0.1:PORT"
    std::string originText;        // "http://127.0.0.1:PORT"
    std::uint16_t port = 0;

    HttpServer server;
    HttpServerThread serverThread;

    // Posted calls hold a weak_ptr to this; it is reset first thing when the
    // bridge goes, on the message thread, so a late call finds nothing.
    std::shared_ptr<PageBridge*> alive;
    const std::weak_ptr<PageBridge*> weakSelf; // copied by other threads; never changes

    // The pages' streams and what the bridge keeps for them.
    EventStreams streams;

    std::atomic<int> answeredCalls { 0 };
    std::atomic<int> initialisationTextRequests { 0 };
    std::atomic<int> bootstrapRequests { 0 };
};
