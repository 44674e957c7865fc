#include "platform/webview/PageBridge.h"

#include "platform/webview/BootstrapScript.h"
#include "platform/webview/BridgeMessage.h"
#include "platform/webview/BridgeSecret.h"
#include "platform/webview/HtmlScriptInjection.h"
#include "platform/imaging/Utf8Validation.h"

#include "platform/webview/PageBridgeContract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <cxxabi.h>
#include <limits>

namespace
{
namespace Paths = PageBridgeContract::Paths;
namespace Query = PageBridgeContract::Query;

const juce::String invokeEventId { PageBridgeContract::Juce::invoke };
const std::string bridgeFolder { Paths::folder };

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
    const auto id = queryField (query, Query::client);

    if (! id.has_value() || id->size() < 8 || id->size() > 128)
        return {};

    for (const char c : *id)
        if (! (std::isalnum (static_cast<unsigned char> (c)) || c == '-' || c == '_'))
            return {};

    return std::string (*id);
}

// The number in the field ("name=N", 1 to 18 digits), if it has one.
std::optional<std::uint64_t> numberField (const std::string& query, std::string_view name)
{
    const auto n = queryField (query, name);

    if (! n.has_value() || n->empty() || n->size() > 18
        || ! std::all_of (n->begin(), n->end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;

    return std::stoull (std::string (*n));
}

// The number of the body or text a page asks for ("n=N"), or 0.
std::uint64_t numberFrom (const std::string& query)
{
    return numberField (query, Query::number).value_or (0);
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

} // namespace

PageBridge::PageBridge (PageBridgeOptions o)
    : initialisation (std::make_unique<InitialisationTexts> (o, inlineInitialisationLimit, lateValueTimeout,
                                                            initialisationQuietBeforeRelease)),
      options (std::move (o)),
      integrationEnabled (options.isNativeIntegrationEnabled()),
      alive (std::make_shared<PageBridge*> (this)),
      weakSelf (alive),
      streams (options.getMessageEventIds())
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
        initialisation->start (rootPath);
}

PageBridge::~PageBridge()
{
    alive.reset(); // calls posted to the message thread now do nothing
    initialisation->stop();
    serverThread.stop();
    streams.closeAll();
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

bool PageBridge::isFromThisOrigin (const HttpRequest& request) const
{
    const auto* from = request.header ("Origin");
    return from != nullptr && *from == originText;
}

void PageBridge::addRoutes()
{
    // The secret is hexadecimal, so it stands for itself in a pattern.
    const auto below = "^" + rootPath;
    const auto bridgePath = below + bridgeFolder;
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
        route ("POST", bridgePath + Paths::message + "$", &PageBridge::acceptMessage);
        route ("GET", bridgePath + Paths::events + "$", &PageBridge::openEventStream);
        route ("GET", bridgePath + Paths::body + "$", &PageBridge::serveBody);
        route ("GET", bridgePath + "bootstrap\\.js$", &PageBridge::serveBootstrap);
        route ("GET", bridgePath + Paths::initialisation + "$", &PageBridge::serveInitialisationText);
        route ("GET", bridgePath + "user-script/([0-9]{1,6})\\.js$", &PageBridge::serveUserScript);
        route ("POST", bridgePath + Paths::acknowledge + "$", &PageBridge::acceptAcknowledgement);
        route ("POST", bridgePath + Paths::initialised + "$", &PageBridge::acceptInitialised);
    }

    // Paths under <root>__juce__/ belong to the bridge, never to the provider.
    route ("GET", below + "(?!" + bridgeFolder + ")([\\s\\S]*)$", &PageBridge::serveResource);
}

void PageBridge::serveBootstrap (const HttpRequest&, HttpResponse& response)
{
    constexpr auto type = "text/javascript; charset=utf-8";
    ++bootstrapRequests;
    initialisation->noteRequest();

    if (auto script = initialisation->getScriptIfMade())
        return response.setSharedBody (std::move (script), type);

    // Made from the bridge's construction on: a page that asks first waits
    // for it on a stream, never holding up the server thread.
    response.setHeader ("Content-Type", type);

    initialisation->whenScriptMade ([stream = response.startStream()] (InitialisationTexts::Script script)
    {
        stream->write (std::move (script));
        stream->close();
    });
}

void PageBridge::serveInitialisationText (const HttpRequest& request, HttpResponse& response)
{
    ++initialisationTextRequests;

    if (const auto* from = request.header ("Origin"); from != nullptr && *from != originText)
        return refuse (response, 403);

    const auto answer = initialisation->getText (numberFrom (request.query));

    // Asked for before the texts are made (the web view's extension, which
    // reads them while the page starts): it asks again.
    if (! answer.made)
    {
        response.setHeader ("Retry-After", "1");
        return refuse (response, 503);
    }

    if (! answer.text.has_value())
        return refuse (response, 404);

    // Copied for the answer alone: the text stays held once, as given.
    const auto& text = *answer.text;
    response.setBody (std::string (text.toRawUTF8(), text.getNumBytesAsUTF8()), "text/plain; charset=utf-8");
}

void PageBridge::acceptInitialised (const HttpRequest& request, HttpResponse& response)
{
    if (! isFromThisOrigin (request))
        return refuse (response, 403);

    initialisation->release();
    response.setStatus (204);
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

    // The provider is asked on the message thread. The answer waits for it
    // there, not the server: a native function that holds the message thread
    // (one waiting for a web service, say) keeps no page from its event
    // stream, its bodies or its acknowledgements meanwhile.
    auto answer = response.defer();

    const bool posted = juce::MessageManager::callAsync ([weak = weakSelf, answer, path]
    {
        auto* bridge = liveBridge (weak);

        if (bridge == nullptr)
            return; // the answer ends with the server

        HttpResponse resource;
        bridge->answerResource (juce::String::fromUTF8 (path.c_str(), static_cast<int> (path.size())), resource);
        answer->send (std::move (resource));
    });

    if (! posted)
    {
        response = HttpResponse();
        refuse (response, 503);
    }
}

void PageBridge::answerResource (const juce::String& path, HttpResponse& response)
{
    std::optional<Resource> resource;

    try
    {
        const auto provider = options.getResourceProvider();
        resource = provider (path);
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        resource.reset();
    }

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

    // A page that comes back says what it handled of what was kept for it.
    streams.open (clientId, numberField (request.query, Query::lastHandled), std::move (stream));
}

void PageBridge::serveBody (const HttpRequest& request, HttpResponse& response)
{
    if (const auto* from = request.header ("Origin"); from != nullptr && *from != originText)
        return refuse (response, 403);

    const auto clientId = clientIdFrom (request.query);
    const auto number = numberFrom (request.query);

    if (clientId.empty() || number == 0)
        return refuse (response, 400);

    auto body = streams.takeBody (clientId, number);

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

void PageBridge::acceptAcknowledgement (const HttpRequest& request, HttpResponse& response)
{
    if (! isFromThisOrigin (request))
        return refuse (response, 403);

    const auto clientId = clientIdFrom (request.query);
    const auto upTo = numberField (request.query, Query::number);

    if (clientId.empty() || ! upTo.has_value())
        return refuse (response, 400);

    streams.acknowledge (clientId, *upTo);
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
    const auto promiseId = integralNumber (invocation.getProperty (PageBridgeContract::Juce::resultId, {}));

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
                bridge->streams.sendAnswer (clientId, promiseId, result);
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
    streams.emit (eventId.toString(), payload);
}

int PageBridge::getConnectedPageCount() const
{
    return streams.getConnectedPageCount();
}

std::size_t PageBridge::getKeptTextBytes()
{
    return streams.getKeptTextBytes();
}

std::size_t PageBridge::getInitialisationTextBytes() const
{
    return initialisation->getHeldTextBytes();
}

bool PageBridge::hasReleasedInitialisationTexts() const
{
    return initialisation->isReleased();
}

std::size_t PageBridge::getKeptMessageCount() const
{
    return streams.getKeptMessageCount();
}
