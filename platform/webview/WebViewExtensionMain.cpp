// The web view program's extension, loaded by WebKitGTK into the page's web
// process. When a page of a page bridge starts, it hands the bridge's long
// initialisation texts (see BootstrapScript.h), read straight from the bridge
// over loopback, to the bootstrap script before any script of the page runs.
// A page's own fetch of the same texts travels through WebKit's network
// process in 8 KB pieces, some 20 to 30 MB a second here: the pictures of a
// large project would keep the page from starting for seconds.
//
// The web view program tells each new web process the address it is about to
// load; when that is a bridge's page, the texts are read on a thread of their
// own while WebKit is still starting the page. Otherwise they start being read
// when the page's window object is made.
//
// The page's window object is made on the web process's main thread, which
// runs the page: it waits for the texts for waitOnMainThread at most. Whatever
// fails here (no bridge, an answer other than 200, a cut connection, the
// deadline, texts not read by then) leaves the texts not brought, and the
// bootstrap script fetches them itself.

#include <webkit2/webkit-web-extension.h>

#include <http_parser.h>

#include "platform/threading/ThreadBody.h"
#include "platform/webview/PageBridgeContract.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Long enough for the bridge to finish texts still being made (it waits 30 s
// for them), on the reading thread.
constexpr auto deadlineAfter = std::chrono::seconds (45);

// What the page's main thread may wait for the texts once the page starts:
// the page (and WebKit's own work on that thread) stands still meanwhile.
constexpr auto waitOnMainThread = std::chrono::seconds (1);

// How soon the bridge is asked again for texts it is still making.
constexpr auto askAgainAfter = std::chrono::milliseconds (50);

// As much as the bridge holds back for one page.
constexpr std::size_t maxTotalBytes = std::size_t { 1024 } * 1024 * 1024;

// The texts a page can ask for: the bridge counts them from 1.
constexpr int maxTexts = 64;

constexpr const char* textsProperty = PageBridgeContract::Page::extensionTexts;

struct BridgeAddress
{
    int port = 0;
    std::string root;   // "/<secret>/"

    bool operator== (const BridgeAddress& other) const { return port == other.port && root == other.root; }
};

// The bridge a page address belongs to: http://127.0.0.1:PORT/<64 hex digits>/...
std::optional<BridgeAddress> bridgeOf (const char* uri)
{
    if (uri == nullptr)
        return std::nullopt;

    const std::string address (uri);
    const std::string scheme = "http://127.0.0.1:";

    if (address.compare (0, scheme.size(), scheme) != 0)
        return std::nullopt;

    auto at = scheme.size();
    int port = 0;

    while (at < address.size() && address[at] >= '0' && address[at] <= '9' && port <= 65535)
        port = port * 10 + (address[at++] - '0');

    if (port <= 0 || port > 65535 || at >= address.size() || address[at] != '/')
        return std::nullopt;

    constexpr std::size_t secretLength = 64;
    const auto secretStart = at + 1;

    if (address.size() < secretStart + secretLength + 1 || address[secretStart + secretLength] != '/')
        return std::nullopt;

    for (std::size_t i = secretStart; i < secretStart + secretLength; ++i)
        if (! ((address[i] >= '0' && address[i] <= '9') || (address[i] >= 'a' && address[i] <= 'f')))
            return std::nullopt;

    return BridgeAddress { port, address.substr (at, secretLength + 2) };
}

int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left <= 0 ? 0 : (int) std::min<long long> (left, 1000);
}

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor (int socket, short events, Clock::time_point deadline)
{
    for (;;)
    {
        if (Clock::now() >= deadline)
            return false;

        pollfd entry { socket, events, 0 };
        const auto ready = poll (&entry, 1, millisecondsUntil (deadline));

        if (ready > 0)
            return true;

        if (ready < 0 && errno != EINTR)
            return false;
    }
}

struct Socket
{
    explicit Socket (int d) : descriptor (d) {}
    ~Socket() { if (descriptor >= 0) close (descriptor); }
    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;
    int descriptor;
};

struct Answer
{
    std::string body;
    std::size_t limit = 0;
    bool complete = false;
    bool notReady = false;   // 503: not made yet
};

// The body of a 200 answer to GET <path> from 127.0.0.1:<port>, or nothing;
// notReady says the bridge answered that it is still making it.
std::optional<std::string> getFromBridge (int port, const std::string& path, std::size_t limit, Clock::time_point deadline,
                                          bool& notReady)
{
    notReady = false;

    Socket socket (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

    if (socket.descriptor < 0)
        return std::nullopt;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (connect (socket.descriptor, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (errno != EINPROGRESS || ! waitFor (socket.descriptor, POLLOUT, deadline))
            return std::nullopt;

        int error = 0;
        socklen_t size = sizeof (error);

        if (getsockopt (socket.descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return std::nullopt;
    }

    const auto request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                         + "\r\nConnection: close\r\n\r\n";

    for (std::size_t sent = 0; sent < request.size();)
    {
        const auto n = send (socket.descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);

        if (n > 0)
            sent += (std::size_t) n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        else if (! waitFor (socket.descriptor, POLLOUT, deadline))
            return std::nullopt;
    }

    Answer answer;
    answer.limit = limit;

    http_parser parser {};
    http_parser_init (&parser, HTTP_RESPONSE);
    parser.data = &answer;

    http_parser_settings settings {};
    settings.on_headers_complete = [] (http_parser* p)
    {
        auto& a = *static_cast<Answer*> (p->data);
        a.notReady = p->status_code == 503;

        if (p->status_code != 200 || (p->content_length != ULLONG_MAX && p->content_length > a.limit))
            return -1;

        if (p->content_length != ULLONG_MAX)
            a.body.reserve ((std::size_t) p->content_length);

        return 0;
    };
    settings.on_body = [] (http_parser* p, const char* at, std::size_t length)
    {
        auto& a = *static_cast<Answer*> (p->data);

        if (a.body.size() + length > a.limit)
            return -1;

        a.body.append (at, length);
        return 0;
    };
    settings.on_message_complete = [] (http_parser* p)
    {
        static_cast<Answer*> (p->data)->complete = true;
        return 0;
    };

    std::vector<char> buffer (256 * 1024);

    while (! answer.complete)
    {
        const auto got = recv (socket.descriptor, buffer.data(), buffer.size(), 0);

        if (got < 0 && (errno == EAGAIN || errno == EINTR))
        {
            if (! waitFor (socket.descriptor, POLLIN, deadline))
                return std::nullopt;

            continue;
        }

        if (got < 0)
            return std::nullopt;

        const auto used = http_parser_execute (&parser, &settings, buffer.data(), (std::size_t) got);

        if (HTTP_PARSER_ERRNO (&parser) != HPE_OK || (got > 0 && used != (std::size_t) got) || (got == 0 && ! answer.complete))
        {
            notReady = answer.notReady;
            return std::nullopt;
        }
    }

    return std::move (answer.body);
}

// Every text the bridge left out of its bootstrap script, in order; empty
// when the first cannot be had. Stops at the first text that fails, memory
// for it included.
std::vector<std::string> readTexts (const BridgeAddress& bridge)
{
    const auto deadline = Clock::now() + deadlineAfter;
    std::vector<std::string> texts;
    std::size_t total = 0;

    try
    {
        for (int n = 1; n <= maxTexts; ++n)
        {
            const auto path = bridge.root + PageBridgeContract::Paths::folder + PageBridgeContract::Paths::initialisation
                              + "?" + PageBridgeContract::Query::number + "=" + std::to_string (n);
            bool notReady = false;
            auto text = getFromBridge (bridge.port, path, maxTotalBytes - total, deadline, notReady);

            // Still being made: asked again until the deadline.
            while (! text.has_value() && notReady && Clock::now() + askAgainAfter < deadline)
            {
                std::this_thread::sleep_for (askAgainAfter);
                text = getFromBridge (bridge.port, path, maxTotalBytes - total, deadline, notReady);
            }

            if (! text.has_value())
                break;

            total += text->size();
            texts.push_back (std::move (*text));
        }
    }
    catch (const std::bad_alloc&)
    {
    }

    return texts;
}

// Texts being read for a page.
struct Read
{
    BridgeAddress bridge;
    std::future<std::vector<std::string>> texts;
};

// Reads on a thread of its own. Detached: it ends by the deadline at the
// latest, and holds nothing of this process but what it was given.
Read startRead (const BridgeAddress& bridge)
{
    std::promise<std::vector<std::string>> promise;
    Read read { bridge, promise.get_future() };

    std::thread ([bridge, promise = std::move (promise)]() mutable
    {
        // Whatever goes wrong leaves the page to fetch the texts itself.
        std::vector<std::string> texts;
        runThreadBody ([&] { texts = readTexts (bridge); });
        promise.set_value (std::move (texts));
    }).detach();

    return read;
}

// The texts being read for the page this process was started for.
std::optional<Read> earlyRead;

// The texts for a page of `bridge`, if they are read within the time the
// page's main thread may wait: the early read when it was for this bridge
// (each is used once), else read now.
std::vector<std::string> textsFor (const BridgeAddress& bridge)
{
    auto read = earlyRead.has_value() && earlyRead->bridge == bridge ? std::move (*earlyRead) : startRead (bridge);
    earlyRead.reset();

    if (read.texts.wait_for (waitOnMainThread) != std::future_status::ready)
        return {}; // the page fetches them itself; the reading thread ends by its deadline

    try
    {
        return read.texts.get();
    }
    catch (...)
    {
        return {};
    }
}

void releaseText (gpointer text)
{
    delete static_cast<std::string*> (text);
}

void windowObjectCleared (WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer)
{
    if (! webkit_frame_is_main_frame (frame))
        return;

    const auto bridge = bridgeOf (webkit_frame_get_uri (frame));

    if (! bridge.has_value())
        return;

    auto texts = textsFor (*bridge);

    if (texts.empty())
        return;

    auto* context = webkit_frame_get_js_context_for_script_world (frame, world);
    auto* list = jsc_value_new_array (context, G_TYPE_NONE);

    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        auto* held = new std::string (std::move (texts[i]));
        auto* bytes = g_bytes_new_with_free_func (held->data(), held->size(), releaseText, held);
        auto* string = jsc_value_new_string_from_bytes (context, bytes);
        g_bytes_unref (bytes);
        jsc_value_object_set_property_at_index (list, (guint) i, string);
        g_object_unref (string);
    }

    auto* window = jsc_context_get_global_object (context);
    jsc_value_object_define_property_data (window, textsProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, list);
    g_object_unref (window);
    g_object_unref (list);
    g_object_unref (context);
}
} // namespace

// The user data is the address the web view program is about to load in this
// process (a string), or nothing.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data (WebKitWebExtension*, const GVariant* userData)
{
    g_signal_connect (webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK (windowObjectCleared), nullptr);

    auto* data = const_cast<GVariant*> (userData);

    if (data != nullptr && g_variant_is_of_type (data, G_VARIANT_TYPE_STRING))
        if (const auto bridge = bridgeOf (g_variant_get_string (data, nullptr)); bridge.has_value())
            earlyRead = startRead (*bridge);
}
