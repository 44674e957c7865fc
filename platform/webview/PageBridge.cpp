#include "platform/webview/PageBridge.h"

#include "platform/webview/BootstrapScript.h"
#include "platform/webview/BridgeMessage.h"
#include "platform/webview/BridgeSecret.h"
#include "platform/webview/HtmlScriptInjection.h"
#include "platform/webview/LongStringScan.h"
#include "platform/webview/ServerSentEventFrame.h"
#include "platform/webview/VarJsonWriter.h"
#include "platform/imaging/Utf8Validation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <cxxabi.h>
#include <limits>

namespace
{
const juce::String invokeEventId { "__juce__invoke" };
const std::string bridgeFolder { "__juce__/" };

HttpServerConfig bridgeServerConfig()
{
    HttpServerConfig config;
    config.address = "127.0.0.1";                       // this machine only
    config.port = 0;                                    // any free port
    config.requestTimeout = std::chrono::seconds (10);
    config.contentTimeout = std::chrono::seconds (120); // also bounds a stalled page's writes
    config.maxRequestSize = PageBridge::maxMessageSize;
    config.reuseAddress = false;
    config.maxConnections = 64;                         // event streams hold theirs open (maxOpenStreams at most)
    config.answerHeaders.set ("Cache-Control", "no-store"); // no address of the secret root is kept by a cache
    return config;
}

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of the secret a guess got right.
bool startsWithSecretPath (const std::string& path, const std::string& rootPath)
{
    if (path.size() < rootPath.size())
        return false;

    unsigned char difference = 0;

    for (std::size_t i = 0; i < rootPath.size(); ++i)
        difference |= static_cast<unsigned char> (path[i] ^ rootPath[i]);

    return difference == 0;
}

// The value of the first "name=value" field of the query, if there is one.
std::optional<std::string_view> queryField (const std::string& query, std::string_view name)
{
    std::size_t begin = 0;

    while (begin <= query.size())
    {
        auto end = query.find ('&', begin);

        if (end == std::string::npos)
            end = query.size();

        const auto field = std::string_view (query).substr (begin, end - begin);

        if (field.size() > name.size() && field.substr (0, name.size()) == name && field[name.size()] == '=')
            return field.substr (name.size() + 1);

        begin = end + 1;
    }

    return std::nullopt;
}

// The client id a page sent in the query ("client=ID"): 8 to 128 letters,
// digits, '-' or '_'; empty when missing or malformed.
std::string clientIdFrom (const std::string& query)
{
    const auto id = queryField (query, "client");

    if (! id.has_value() || id->size() < 8 || id->size() > 128)
        return {};

    for (const char c : *id)
        if (! (std::isalnum (static_cast<unsigned char> (c)) || c == '-' || c == '_'))
            return {};

    return std::string (*id);
}

// The number of the body or text a page asks for ("n=N", 1 to 18 digits), or 0.
std::uint64_t numberFrom (const std::string& query)
{
    const auto n = queryField (query, "n");

    if (! n.has_value() || n->empty() || n->size() > 18
        || ! std::all_of (n->begin(), n->end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return 0;

    return std::stoull (std::string (*n));
}

std::optional<std::int64_t> integralNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) < 9.0e15)
            return static_cast<std::int64_t> (d);
    }

    return std::nullopt;
}

void refuse (HttpResponse& response, int status)
{
    response.setStatus (status);
    response.setBody (HttpResponse::reasonPhrase (status), "text/plain; charset=utf-8");
}

// The bridge a posted call was made for, or nullptr once it is gone. The token
// is not kept locked while the call runs, so a bridge destroyed by that very
// call (a native function closing the editor) is seen as gone right after.
PageBridge* liveBridge (const std::weak_ptr<PageBridge*>& weak)
{
    const auto token = weak.lock();
    return token != nullptr ? *token : nullptr;
}

// Waits for a value still being made until the deadline at most, or until
// the bridge stops.
juce::var initialisationValue (const PageBridgeOptions::InitialisationValue& entry,
                               std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& stopped)
{
    try
    {
        while (entry.value.valid() && std::chrono::steady_clock::now() < deadline && ! stopped())
            if (entry.value.wait_for (std::chrono::milliseconds (20)) == std::future_status::ready)
                return entry.value.get();

        if (entry.value.valid() && entry.value.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
            return entry.value.get();
    }
    catch (const std::exception&)
    {
        // not made (its maker gave up or is gone)
    }

    return entry.whenLate;
}

InitialisationData collectInitialisationData (const PageBridgeOptions& options, const std::function<bool()>& stopped)
{
    InitialisationData data;

    const auto add = [&data] (const juce::String& key, const juce::var* value)
    {
        auto entry = std::find_if (data.begin(), data.end(), [&] (const auto& e) { return e.first == key; });

        if (entry == data.end())
        {
            data.emplace_back (key, juce::Array<juce::var>());
            entry = std::prev (data.end());
        }

        if (value != nullptr)
            entry->second.add (*value);
    };

    // What the framework's own page library expects to find, as the framework
    // gives it: every key present, each an array.
    const juce::var platform ("linux");
    add ("__juce__platform", &platform);
    add ("__juce__functions", nullptr);
    add ("__juce__registeredGlobalEventIds", nullptr);
    add ("__juce__sliders", nullptr);
    add ("__juce__toggles", nullptr);
    add ("__juce__comboBoxes", nullptr);

    // In the order they were registered, as the page's interface lists them.
    for (const auto& function : options.getNativeFunctionNames())
    {
        const juce::var name (function);
        add ("__juce__functions", &name);
    }

    juce::StringArray globalEventIds;

    if (! options.getNativeFunctions().empty())
        globalEventIds.add (invokeEventId);

    for (const auto& listener : options.getEventListeners())
        globalEventIds.addIfNotAlreadyThere (listener.first);

    for (const auto& eventId : globalEventIds)
    {
        const juce::var id (eventId);
        add ("__juce__registeredGlobalEventIds", &id);
    }

    const auto deadline = std::chrono::steady_clock::now() + PageBridge::lateValueTimeout;

    for (const auto& [key, entry] : options.getInitialisationData())
    {
        const auto value = initialisationValue (entry, deadline, stopped);
        add (key, &value);
    }

    return data;
}
} // namespace

PageBridge::PageBridge (PageBridgeOptions o)
    : options (std::move (o)),
      integrationEnabled (options.isNativeIntegrationEnabled()),
      alive (std::make_shared<PageBridge*> (this)),
      weakSelf (alive)
{
    try
    {
        secret = makeBridgeSecret();
    }
    catch (const std::exception&)
    {
        return; // no safe secret, no server
    }

    rootPath = "/" + secret + "/";

    if (integrationEnabled)
    {
        injectedMarkup = "<script src=\"" + rootPath + bridgeFolder + "bootstrap.js\"></script>";

        for (int i = 0; i < options.getUserScripts().size(); ++i)
            injectedMarkup += "<script src=\"" + rootPath + bridgeFolder + "user-script/" + std::to_string (i)
                              + ".js\"></script>";
    }

    server.config = bridgeServerConfig();
    addRoutes();

    const auto p = serverThread.start (server, "PageBridge", [this] (std::uint16_t bound)
    {
        // Set here, before the first request is served on the server thread.
        hostHeader = "127.0.0.1:" + std::to_string (bound);
        originText = "http://" + hostHeader;
    });

    if (p == 0)
        return;

    port = p;
    origin = juce::String (originText);
    root = origin + juce::String (rootPath);

    // The page asks for its bootstrap script a second or so from now, once its
    // web view has started: the script is made meanwhile.
    if (integrationEnabled)
        bootstrapMaker = std::thread ([this] { makeBootstrapOnce(); });
}

PageBridge::~PageBridge()
{
    alive.reset(); // calls posted to the message thread now do nothing

    {
        const std::lock_guard<std::mutex> guard (waitLock);
        stopping = true;
    }

    waitCondition.notify_all();

    if (bootstrapMaker.joinable())
        bootstrapMaker.join();

    serverThread.stop();

    const std::lock_guard<std::mutex> guard (streamsLock);

    for (auto& entry : pages)
        entry.second.stream->close();

    pages.clear();
}

//==============================================================================
bool PageBridge::admit (const HttpRequest& request, HttpResponse& response) const
{
    const auto* host = request.header ("Host");

    if (host == nullptr || *host != hostHeader)
    {
        refuse (response, 403);
        return false;
    }

    if (! startsWithSecretPath (request.path, rootPath))
    {
        refuse (response, 404);
        return false;
    }

    return true;
}

void PageBridge::addRoutes()
{
    // The secret is hexadecimal, so it stands for itself in a pattern.
    const auto below = "^" + rootPath;
    const auto bridgePath = below + "__juce__/";
    const auto route = [this] (const char* method, const std::string& pattern,
                               void (PageBridge::*handler) (const HttpRequest&, HttpResponse&))
    {
        server.addRoute (method, pattern, [this, handler] (const HttpRequest& request, HttpResponse& response)
        {
            (this->*handler) (request, response);
        });
    };

    server.setGuard ([this] (const HttpRequest& request, HttpResponse& response) { return admit (request, response); });

    if (integrationEnabled)
    {
        route ("POST", bridgePath + "message$", &PageBridge::acceptMessage);
        route ("GET", bridgePath + "events$", &PageBridge::openEventStream);
        route ("GET", bridgePath + "body$", &PageBridge::serveBody);
        route ("GET", bridgePath + "bootstrap\\.js$", &PageBridge::serveBootstrap);
        route ("GET", bridgePath + "initialisation$", &PageBridge::serveInitialisationText);
        route ("GET", bridgePath + "user-script/([0-9]{1,6})\\.js$", &PageBridge::serveUserScript);
    }

    // Paths under <root>__juce__/ belong to the bridge, never to the provider.
    route ("GET", below + "(?!__juce__/)([\\s\\S]*)$", &PageBridge::serveResource);
}

void PageBridge::makeBootstrapOnce()
{
    // Made off the message thread, so that initialisation data still being
    // made never holds it up; a request that comes first waits for it.
    std::call_once (bootstrapMade, [this]
    {
        const auto stopped = [this]
        {
            const std::lock_guard<std::mutex> guard (waitLock);
            return stopping;
        };
        auto made = makeBootstrapScript (rootPath, collectInitialisationData (options, stopped),
                                         options.getMessageEventIds(), inlineInitialisationLimit);
        bootstrapScript = std::move (made.script);

        for (auto& text : made.deferredTexts)
            deferredInitialisationTexts.push_back (std::make_shared<const std::string> (std::move (text)));
    });
}

void PageBridge::serveBootstrap (const HttpRequest&, HttpResponse& response)
{
    makeBootstrapOnce();
    response.setBody (bootstrapScript, "text/javascript; charset=utf-8");
}

void PageBridge::serveInitialisationText (const HttpRequest& request, HttpResponse& response)
{
    ++initialisationTextRequests;

    if (const auto* from = request.header ("Origin"); from != nullptr && *from != originText)
        return refuse (response, 403);

    makeBootstrapOnce();
    const auto number = numberFrom (request.query);

    if (number == 0 || number > deferredInitialisationTexts.size())
        return refuse (response, 404);

    response.setSharedBody (deferredInitialisationTexts[number - 1], "text/plain; charset=utf-8");
}

void PageBridge::serveUserScript (const HttpRequest& request, HttpResponse& response)
{
    const auto index = std::stoi (request.pathMatch.at (1));

    if (index >= options.getUserScripts().size())
        return refuse (response, 404);

    response.setBody (options.getUserScripts()[index].toStdString(), "text/javascript; charset=utf-8");
}

void PageBridge::serveResource (const HttpRequest& request, HttpResponse& response)
{
    const auto path = "/" + request.pathMatch.at (1);

    if (! options.getResourceProvider()
        || ! isValidUtf8 (path.data(), path.size()))
        return refuse (response, 404);

    auto resource = askResourceProvider (juce::String::fromUTF8 (path.c_str(), static_cast<int> (path.size())));

    if (! resource.has_value())
        return refuse (response, 404);

    std::string body;

    if (! resource->data.empty())
        body.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());

    resource->data = {};

    if (isHtmlMimeType (resource->mimeType))
    {
        if (integrationEnabled)
            body = injectIntoHtml (body, injectedMarkup);

        // The page's own requests elsewhere must not carry the secret address.
        response.setHeader ("Referrer-Policy", "same-origin");
    }

    if (const auto& allowed = options.getAllowedOrigin(); allowed.has_value() && allowed->isNotEmpty())
        response.setHeader ("Access-Control-Allow-Origin", allowed->toStdString());

    if (resource->mimeType.isNotEmpty())
        response.setHeader ("Content-Type", resource->mimeType.toStdString());

    response.setBody (std::move (body));
}

std::optional<PageBridge::Resource> PageBridge::askResourceProvider (const juce::String& path)
{
    struct Pending
    {
        bool done = false;
        std::optional<Resource> result;
    };

    auto pending = std::make_shared<Pending>();

    const bool posted = juce::MessageManager::callAsync ([weak = weakSelf, pending, path]
    {
        auto* bridge = liveBridge (weak);

        if (bridge == nullptr)
            return;

        std::optional<Resource> result;

        try
        {
            const auto provider = bridge->options.getResourceProvider();
            result = provider (path);
        }
        catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
        {
            throw;
        }
        catch (...)
        {
            result.reset();
        }

        if (weak.expired())
            return;

        {
            const std::lock_guard<std::mutex> guard (bridge->waitLock);
            pending->result = std::move (result);
            pending->done = true;
        }

        bridge->waitCondition.notify_all();
    });

    if (! posted)
        return std::nullopt;

    std::unique_lock<std::mutex> lock (waitLock);
    waitCondition.wait (lock, [&] { return pending->done || stopping; });

    if (! pending->done)
        return std::nullopt;

    return std::move (pending->result);
}

void PageBridge::openEventStream (const HttpRequest& request, HttpResponse& response)
{
    // EventSource sends no Origin for its own page; another site's page may
    // not read the stream even if it learnt the address.
    if (const auto* from = request.header ("Origin"); from != nullptr && *from != originText)
        return refuse (response, 403);

    const auto clientId = clientIdFrom (request.query);

    if (clientId.empty())
        return refuse (response, 400);

    if (request.method == "HEAD")
        return response.setHeader ("Content-Type", "text/event-stream"); // no stream to replace the page's

    response.setHeader ("Content-Type", "text/event-stream");
    auto stream = response.startStream();
    stream->write (std::string ("retry: 1000\n\n")); // reconnect quickly should the stream drop

    Stream previous, oldest;

    {
        // Events are emitted meanwhile only after the page was handed what it
        // missed. Large texts are read through before the pages are locked.
        const std::lock_guard<std::mutex> emitting (emitLock);
        std::map<juce::String, ScannedText> largeTexts;

        for (const auto& [eventId, text] : latestTexts)
            if (const auto kept = keptDocuments.find (eventId); kept != keptDocuments.end() && kept->second.frame == nullptr)
                largeTexts.emplace (eventId, scan (text));

        const std::lock_guard<std::mutex> guard (streamsLock);

        // Pages that went away since the last event are forgotten here too.
        for (auto it = pages.begin(); it != pages.end();)
            it = it->second.stream->isOpen() ? std::next (it) : pages.erase (it);

        // Room for the new stream: the one opened longest ago goes.
        if (pages.count (clientId) == 0 && pages.size() >= maxOpenStreams)
        {
            const auto first = std::min_element (pages.begin(), pages.end(), [] (const auto& a, const auto& b)
                                                 { return a.second.opened < b.second.opened; });
            oldest = std::move (first->second.stream);
            pages.erase (first);
        }

        // A new stream starts the page afresh: it holds no strings, and bodies
        // announced on the old stream are gone.
        auto& page = pages[clientId];
        previous = std::exchange (page.stream, stream);
        page.packer = {};
        page.bodies.clear();
        page.bodyBytes = 0;
        page.latestSent.clear();
        page.opened = ++streamsOpened;

        if (! sendKeptEvents (page, largeTexts))
            pages.erase (clientId);
    }

    if (previous != nullptr)
        previous->close(); // the same page reconnected

    if (oldest != nullptr)
        oldest->close();
}

void PageBridge::serveBody (const HttpRequest& request, HttpResponse& response)
{
    if (const auto* from = request.header ("Origin"); from != nullptr && *from != originText)
        return refuse (response, 403);

    const auto clientId = clientIdFrom (request.query);
    const auto number = numberFrom (request.query);

    if (clientId.empty() || number == 0)
        return refuse (response, 400);

    HttpBytes body;

    {
        const std::lock_guard<std::mutex> guard (streamsLock);
        const auto page = pages.find (clientId);

        if (page != pages.end())
        {
            if (const auto found = page->second.bodies.find (number); found != page->second.bodies.end())
            {
                body = std::move (found->second);
                page->second.bodyBytes -= body->size();
                page->second.bodies.erase (found);
            }
        }
    }

    if (body == nullptr)
        return refuse (response, 404);

    response.setSharedBody (std::move (body), "text/plain; charset=utf-8");
}

void PageBridge::acceptMessage (const HttpRequest& request, HttpResponse& response)
{
    const auto* from = request.header ("Origin");

    if (from == nullptr || *from != originText)
        return refuse (response, 403);

    const auto clientId = clientIdFrom (request.query);

    if (clientId.empty())
        return refuse (response, 400);

    auto message = BridgeMessage::parse (request.body);

    if (! message.has_value())
        return refuse (response, 400);

    const bool posted = juce::MessageManager::callAsync ([weak = weakSelf, clientId, message = std::move (*message)]
    {
        if (auto* bridge = liveBridge (weak))
            bridge->dispatch (clientId, message);
    });

    if (! posted)
        return refuse (response, 503);

    response.setStatus (204);
}

//==============================================================================
void PageBridge::dispatch (const std::string& clientId, const BridgeMessage& message)
{
    if (message.eventId == invokeEventId)
    {
        invokeNativeFunction (clientId, message.payload);
        return;
    }

    // A listener may destroy the bridge (closing the editor, say): each runs
    // from a copy, and nothing of the bridge is touched once it is gone.
    const auto stillAlive = weakSelf;
    std::vector<PageBridgeOptions::NativeEventListener> listeners;

    for (const auto& [eventId, listener] : options.getEventListeners())
        if (eventId == message.eventId && listener)
            listeners.push_back (listener);

    for (const auto& listener : listeners)
    {
        try
        {
            listener (message.payload);
        }
        catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
        {
            throw;
        }
        catch (...)
        {
            // A failing listener must not take the message loop down with it.
        }

        if (stillAlive.expired())
            return;
    }
}

void PageBridge::invokeNativeFunction (const std::string& clientId, const juce::var& invocation)
{
    const auto name = invocation.getProperty ("name", {});
    const auto params = invocation.getProperty ("params", {});
    const auto promiseId = integralNumber (invocation.getProperty ("resultId", {}));

    if (! name.isString() || params.getArray() == nullptr || ! promiseId.has_value())
        return; // not a call the page's library makes: nothing to answer

    auto complete = makeCompletion (clientId, *promiseId);
    const auto& functions = options.getNativeFunctions();
    const auto function = functions.find (name.toString());

    if (function == functions.end() || ! function->second)
    {
        complete ({});
        return;
    }

    // Run from a copy: the function may destroy the bridge that holds it.
    const auto run = function->second;

    try
    {
        run (*params.getArray(), complete);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        complete ({}); // does nothing when the function had completed already
    }
}

PageBridgeOptions::NativeFunctionCompletion PageBridge::makeCompletion (const std::string& clientId,
                                                                        std::int64_t promiseId)
{
    auto completed = std::make_shared<std::atomic<bool>> (false);

    return [weak = weakSelf, clientId, promiseId, completed] (juce::var result)
    {
        if (completed->exchange (true))
            return;

        auto deliver = [weak, clientId, promiseId, result = std::move (result)]
        {
            if (auto* bridge = liveBridge (weak))
            {
                bridge->sendToPage (clientId, makeCompletionFrame (promiseId, result));
                ++bridge->answeredCalls;
            }
        };

        const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager != nullptr && messageManager->isThisTheMessageThread())
            deliver();
        else
            juce::MessageManager::callAsync (std::move (deliver));
    };
}

//==============================================================================
void PageBridge::emitEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    const auto id = eventId.toString();
    const std::lock_guard<std::mutex> emitting (emitLock);
    const auto order = ++emitCount;

    // A message goes whole; while no page is connected it waits for the next.
    if (options.getMessageEventIds().contains (id))
    {
        const auto frame = makeEventFrame (id, payload);
        const std::lock_guard<std::mutex> guard (streamsLock);

        if (! hasOpenPage())
        {
            waitingMessages.push_back ({ order, frame });

            if (waitingMessages.size() > maxWaitingMessages)
                waitingMessages.pop_front();

            return;
        }

        for (auto it = pages.begin(); it != pages.end();)
            it = writeFrame (it->second, frame) ? std::next (it) : pages.erase (it);

        return;
    }

    const bool isText = payload.isString();
    const auto found = latestTexts.find (id);
    const LatestText* const latest = found != latestTexts.end() ? &found->second : nullptr;
    juce::String string;
    std::string json;
    std::size_t size = 0;
    bool same = false;

    if (isText)
    {
        // The same string storage is the same text (juce::String copies on write).
        string = payload.toString();
        same = latest != nullptr && latest->isText
               && string.getCharPointer().getAddress() == latest->string.getCharPointer().getAddress();

        if (same)
        {
            size = latest->size;
        }
        else
        {
            size = string.getNumBytesAsUTF8();
            same = latest != nullptr && latest->isText && size == latest->size
                   && std::memcmp (string.toRawUTF8(), latest->string.toRawUTF8(), size) == 0;

            if (same)
                found->second.string = string; // the emitter's newer copy: the older one can go
        }
    }
    else
    {
        appendJsonText (json, payload);
        size = json.size();
        same = latest != nullptr && ! latest->isText && *latest->json == json;
    }

    if (! same && size < inlineEventLimit)
    {
        latestTexts.erase (id);
        const auto frame = makeEventFrame (id, payload);
        keptDocuments[id] = { order, frame };
        const std::lock_guard<std::mutex> guard (streamsLock);

        for (auto it = pages.begin(); it != pages.end();)
        {
            it->second.packer.sentWhole (id);
            it->second.latestSent.erase (id);
            it = writeFrame (it->second, frame) ? std::next (it) : pages.erase (it);
        }

        return;
    }

    if (! same)
    {
        auto& record = latestTexts[id];
        record = {};
        record.number = ++latestTextCount;
        record.isText = isText;
        record.size = size;
        record.string = isText ? string : juce::String();
        record.json = isText ? nullptr : std::make_shared<const std::string> (std::move (json));
    }

    keptDocuments[id] = { order, nullptr };
    auto& text = latestTexts[id];

    // The text is scanned only for pages that were not sent it yet.
    bool someNeedTheText = false;

    {
        const std::lock_guard<std::mutex> guard (streamsLock);
        someNeedTheText = ! std::all_of (pages.begin(), pages.end(), [&] (const auto& entry) { return wasSent (entry.second, id, text); });
    }

    ScannedText scanned;

    if (someNeedTheText)
        scanned = scan (text); // outside the lock: the server thread goes on serving meanwhile

    HttpBytes sameFrame;
    const std::lock_guard<std::mutex> guard (streamsLock);

    for (auto it = pages.begin(); it != pages.end();)
    {
        auto& page = it->second;

        if (wasSent (page, id, text))
        {
            if (sameFrame == nullptr)
                sameFrame = makeSameTextNoticeFrame (id, isText);

            it = writeFrame (page, sameFrame) ? std::next (it) : pages.erase (it);
            continue;
        }

        if (scanned.bytes == nullptr)
            scanned = scan (text); // a page that connected since the check above

        it = sendLargeText (page, id, text, scanned) ? std::next (it) : pages.erase (it);
    }
}

PageBridge::ScannedText PageBridge::scan (const LatestText& text)
{
    ScannedText scanned;
    scanned.bytes = text.isText ? std::make_shared<const std::string> (text.string.toRawUTF8(), text.size) : text.json;
    scanned.strings = findLongStrings (*scanned.bytes, minimumSharedStringLength);
    return scanned;
}

bool PageBridge::sendLargeText (Page& page, const juce::String& eventId, const LatestText& text,
                                const ScannedText& scanned)
{
    auto packed = page.packer.pack (eventId, scanned.bytes, scanned.strings);

    if (page.bodyBytes + packed.body->size() > maxUnsentBytesPerPage)
    {
        page.stream->close(); // a page that fetches nothing is stalled
        return false;
    }

    const auto number = page.nextBody++;
    page.bodyBytes += packed.body->size();
    page.bodies.emplace (number, std::move (packed.body));
    page.latestSent[eventId] = text.number;
    return writeFrame (page, makeBodyNoticeFrame (eventId, number, text.isText, packed.parts));
}

bool PageBridge::sendKeptEvents (Page& page, const std::map<juce::String, ScannedText>& largeTexts)
{
    // Documents and waiting messages, merged in the order they were emitted.
    std::vector<std::pair<std::uint64_t, const juce::String*>> documents;

    for (const auto& [eventId, kept] : keptDocuments)
        documents.emplace_back (kept.order, &eventId);

    std::sort (documents.begin(), documents.end());
    auto message = waitingMessages.begin();

    const auto sendMessagesBefore = [&] (std::uint64_t order)
    {
        for (; message != waitingMessages.end() && message->order < order; ++message)
            if (! writeFrame (page, message->frame))
                return false;

        return true;
    };

    for (const auto& [order, eventId] : documents)
    {
        if (! sendMessagesBefore (order))
            return false;

        const auto& kept = keptDocuments.at (*eventId);

        if (kept.frame != nullptr)
        {
            if (! writeFrame (page, kept.frame))
                return false;

            continue;
        }

        const auto latest = latestTexts.find (*eventId);
        const auto scanned = largeTexts.find (*eventId);

        if (latest != latestTexts.end() && scanned != largeTexts.end()
            && ! sendLargeText (page, *eventId, latest->second, scanned->second))
            return false;
    }

    const bool sent = sendMessagesBefore (std::numeric_limits<std::uint64_t>::max());
    waitingMessages.clear(); // a page has them now
    return sent;
}

bool PageBridge::hasOpenPage() const
{
    return std::any_of (pages.begin(), pages.end(), [] (const auto& entry) { return entry.second.stream->isOpen(); });
}

bool PageBridge::wasSent (const Page& page, const juce::String& eventId, const LatestText& latest)
{
    const auto sent = page.latestSent.find (eventId);
    return sent != page.latestSent.end() && sent->second == latest.number;
}

void PageBridge::sendToPage (const std::string& clientId, const HttpBytes& frame)
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    const auto found = pages.find (clientId);

    if (found != pages.end() && ! writeFrame (found->second, frame))
        pages.erase (found);
}

bool PageBridge::writeFrame (Page& page, const HttpBytes& frame)
{
    if (page.stream->getPendingBytes() + page.bodyBytes > maxUnsentBytesPerPage)
    {
        page.stream->close();
        return false;
    }

    return page.stream->write (frame);
}

int PageBridge::getConnectedPageCount() const
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    return static_cast<int> (std::count_if (pages.begin(), pages.end(),
                                            [] (const auto& entry) { return entry.second.stream->isOpen(); }));
}
