#pragma once

#include "platform/webview/PageBridgeOptions.h"
#include "platform/webview/PageEventPacker.h"
#include "platform/http/HttpServer.h"
#include "platform/http/HttpServerThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
//
// Refused: a path outside the root (404), a Host other than 127.0.0.1:PORT
// (403, against DNS rebinding), a post whose Origin is not the root's origin or
// is missing (403: browsers send Origin with every POST fetch, same-origin ones
// included; WebKitGTK 2.50 and Chromium 156 send "http://127.0.0.1:PORT", as the
// embedded-engine and end-to-end tests show), an Origin of another site on the
// event stream, a body or an initialisation text (403).
//
// Events: one whose text (the payload itself when it is a string, else its JSON
// text) is under inlineEventLimit bytes goes whole on the stream. A larger one
// is announced there and its body fetched by the page, which gets only the long
// strings (see LongStringScan.h) it does not hold yet and rebuilds the whole
// text before any listener runs (see PageEventPacker.h): a page that holds a
// document's pictures is sent only what changed. A large text that is the
// same as the one emitted last for its event id (the very same string, or
// equal bytes) is neither scanned nor sent again: a page that was sent that
// text on its current stream gets a short notice instead and hands its
// listeners the text it delivered last (a fresh stream gets it whole).
//
// Nothing emitted is lost while a page starts: a page that connects is handed
// first the latest event of each event id emitted so far (each carries a whole
// document, newer than the initialisation data), and the events of message
// ids (see PageBridgeOptions::withMessageEvent) emitted while no page was
// connected; the page keeps what arrives before it listens (bootstrap.js).
//
// HTML answers carry "Referrer-Policy: same-origin", so the page's requests
// to other sites never carry the secret address (that policy still sends
// Origin on the page's own posts). Paths under <root>__juce__/ belong to the
// bridge, never to the resource provider.
//
// Threads: the server runs on a thread of its own. Messages, native functions,
// event listeners and the resource provider run on the message thread. Native
// functions run one at a time; a completion reaches only the page that made the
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
    // and its stream is closed (it reconnects, missing what was dropped).
    // (bodies not fetched yet count too).
    static constexpr std::size_t maxUnsentBytesPerPage = std::size_t { 1024 } * 1024 * 1024;

    // Event streams open at once: a page that opens one more closes its own
    // earlier stream, and a stream beyond this many closes the stream opened
    // longest ago, so streams never take the connections pages need.
    static constexpr std::size_t maxOpenStreams = 16;

    // Event texts from this size on are sent as a body the page fetches.
    static constexpr std::size_t inlineEventLimit = 64 * 1024;

    // Initialisation texts from this size on are fetched by the page rather
    // than carried in its bootstrap script (see BootstrapScript.h).
    static constexpr std::size_t inlineInitialisationLimit = 64 * 1024;

    // Strings of an event's text from this length on are sent to a page once.
    static constexpr std::size_t minimumSharedStringLength = 1024;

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

    // Pages whose event stream is open.
    int getConnectedPageCount() const;

    // Native-function calls answered so far, from every page: each counts once
    // its completion is handed to its page's stream, after the events it caused.
    int getAnsweredCallCount() const noexcept { return answeredCalls.load(); }

    // Requests for initialisation texts left out of the bootstrap script, from
    // every page, counted as they come (refused ones too).
    int getInitialisationTextRequestCount() const noexcept { return initialisationTextRequests.load(); }

private:
    using Stream = std::shared_ptr<HttpStream>;

    // Server thread: the checks every request passes first (Host, the secret
    // root), then one route per address.
    void addRoutes();
    bool admit (const HttpRequest& request, HttpResponse& response) const;
    void serveResource (const HttpRequest& request, HttpResponse& response);
    void makeBootstrapOnce();
    void serveBootstrap (const HttpRequest& request, HttpResponse& response);
    void serveInitialisationText (const HttpRequest& request, HttpResponse& response);
    void serveUserScript (const HttpRequest& request, HttpResponse& response);
    void openEventStream (const HttpRequest& request, HttpResponse& response);
    void serveBody (const HttpRequest& request, HttpResponse& response);
    void acceptMessage (const HttpRequest& request, HttpResponse& response);
    std::optional<Resource> askResourceProvider (const juce::String& path);

    // Message thread
    void dispatch (const std::string& clientId, const BridgeMessage& message);
    void invokeNativeFunction (const std::string& clientId, const juce::var& invocation);
    PageBridgeOptions::NativeFunctionCompletion makeCompletion (const std::string& clientId, std::int64_t promiseId);

    // Any thread
    void sendToPage (const std::string& clientId, const HttpBytes& frame);

    struct Page
    {
        Stream stream;
        PageEventPacker packer;
        std::map<std::uint64_t, HttpBytes> bodies; // announced, not fetched yet
        std::size_t bodyBytes = 0;
        std::uint64_t nextBody = 1;
        std::map<juce::String, std::uint64_t> latestSent; // by event id: the number of the large text sent last
        std::uint64_t opened = 0; // when its stream was opened, in order of opening
    };

    // The large text emitted last for an event id.
    struct LatestText
    {
        std::uint64_t number = 0;  // a new number for every text that differs from the one before
        bool isText = false;       // the payload was a string: the text is that string
        juce::String string;       // a string payload, sharing the emitter's text
        std::size_t size = 0;      // its length in bytes
        HttpBytes json;            // the JSON text of any other payload
    };

    // A large text's bytes and its long strings, found when a page needs them.
    struct ScannedText
    {
        HttpBytes bytes;
        std::vector<LongString> strings;
    };

    // What a page that connects now is handed first: the latest event of each
    // document event id, and the messages emitted while no page was connected,
    // in the order they were emitted.
    struct KeptDocument
    {
        std::uint64_t order = 0;
        HttpBytes frame;           // a small event, sent whole; none for a large text (latestTexts holds it)
    };

    struct WaitingMessage
    {
        std::uint64_t order = 0;
        HttpBytes frame;
    };

    // Messages kept for the next page when none is connected; the oldest go first.
    static constexpr std::size_t maxWaitingMessages = 256;

    // Whether the page was sent that text on its current stream.
    static bool wasSent (const Page& page, const juce::String& eventId, const LatestText& latest);

    static ScannedText scan (const LatestText& text);

    // Under emitLock and streamsLock: hands the page the large text, as a body
    // it fetches; false when the page's stream is gone or stalled.
    bool sendLargeText (Page& page, const juce::String& eventId, const LatestText& text, const ScannedText& scanned);

    // Under emitLock and streamsLock: what a page that has just connected is
    // handed first (see KeptDocument); false when its stream is gone or stalled.
    // largeTexts: the large texts of latestTexts, scanned.
    bool sendKeptEvents (Page& page, const std::map<juce::String, ScannedText>& largeTexts);

    bool hasOpenPage() const; // under streamsLock

    bool writeFrame (Page& page, const HttpBytes& frame);

    const PageBridgeOptions options;
    const bool integrationEnabled;

    std::string secret;
    std::string rootPath;          // "/<secret>/"
    std::string injectedMarkup;    // the script tags HTML pages get
    std::once_flag bootstrapMade;  // the script is made once, by bootstrapMaker or the first request for it
    std::thread bootstrapMaker;
    std::string bootstrapScript;
    std::vector<HttpBytes> deferredInitialisationTexts;  // fetched by the page, numbered from 1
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

    // The server thread waits here for the resource provider's answers.
    std::mutex waitLock;
    std::condition_variable waitCondition;
    bool stopping = false;

    // Held while an event is emitted, so that events go out one at a time.
    std::mutex emitLock;
    std::map<juce::String, LatestText> latestTexts; // by event id, under emitLock
    std::uint64_t latestTextCount = 0;              // under emitLock
    std::map<juce::String, KeptDocument> keptDocuments; // by event id, under emitLock
    std::deque<WaitingMessage> waitingMessages;     // under emitLock
    std::uint64_t emitCount = 0;                    // under emitLock

    mutable std::mutex streamsLock;
    std::map<std::string, Page> pages; // by client id
    std::uint64_t streamsOpened = 0;   // under streamsLock

    std::atomic<int> answeredCalls { 0 };
    std::atomic<int> initialisationTextRequests { 0 };
};
