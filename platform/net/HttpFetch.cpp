#include "platform/net/HttpFetch.h"

#include "platform/KeepLoaded.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

namespace
{
// How long one wait for the connection's sockets may last: the longest a stop
// request or the deadline can go unnoticed.
constexpr int pollIntervalMs = 20;

// libcurl hands the body over in pieces of at most this size. Its default of
// 16 KiB costs a callback and a wake-up per 16 KiB, which on a fast link is
// most of the time spent.
constexpr long receiveBufferBytes = 512 * 1024;

// The answer's header lines are kept in memory; a peer sending more than this
// is not an answer.
constexpr std::size_t maxHeaderBytes = 256 * 1024;

void initialiseLibcurl()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        // A request that ends while its name lookup is still running leaves
        // the lookup to libcurl's resolver thread (see CURLOPT_QUICK_EXIT
        // below), which ends on its own whenever the system's resolver
        // returns, and then runs libcurl's code once more to free what it
        // used. The host may unload this module well before that, and libcurl
        // with it when nothing else in the process uses it: so libcurl (found
        // by its version text, which lies inside it) stays loaded for good.
        keepLoadedForGood (curl_version());
        curl_global_init (CURL_GLOBAL_DEFAULT);
    });
}

struct Transfer
{
    CURL* easy = nullptr;
    std::size_t maxBodyBytes = 0;
    std::string body;
    bool sizeKnown = false;
    bool tooLarge = false;
    bool outOfMemory = false;
    juce::StringPairArray headers;
    std::size_t headerBytes = 0;
    std::uint64_t received = 0;   // header and body bytes of every answer so far
};

// Reserves the body once, from the announced length, so a large answer is
// written straight into its final place.
void reserveAnnouncedLength (Transfer& t)
{
    t.sizeKnown = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo (t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK
        && length > 0 && (std::uint64_t) length <= (std::uint64_t) t.maxBodyBytes)
        t.body.reserve ((std::size_t) length);
}

size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const auto n = size * count;
    t.received += n;

    if (t.body.size() + n > t.maxBodyBytes)
    {
        t.tooLarge = true;
        return 0;   // anything but n ends the transfer
    }

    try
    {
        if (! t.sizeKnown)
            reserveAnnouncedLength (t);
        t.body.append (data, n);
    }
    catch (const std::bad_alloc&)
    {
        t.outOfMemory = true;
        return 0;
    }
    return n;
}

size_t readHeader (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const auto n = size * count;
    t.received += n;

    // A status line starts the header block of a new answer: one after a
    // redirect, or the real answer after "100 Continue".
    std::string_view line (data, n);
    while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix (1);

    if (line.rfind ("HTTP/", 0) == 0)
    {
        t.headers.clear();
        t.headerBytes = 0;
        t.sizeKnown = false;
        return n;
    }

    t.headerBytes += n;
    if (t.headerBytes > maxHeaderBytes)
        return 0;

    const auto colon = line.find (':');
    if (colon == std::string_view::npos || colon == 0)
        return n;

    try
    {
        const auto key = juce::String::fromUTF8 (line.data(), (int) colon).trim();
        const auto value = juce::String::fromUTF8 (line.data() + colon + 1, (int) (line.size() - colon - 1)).trim();
        const auto earlier = t.headers[key];
        t.headers.set (key, earlier.isNotEmpty() ? earlier + "," + value : value);
    }
    catch (const std::bad_alloc&)
    {
        t.outOfMemory = true;
        return 0;
    }
    return n;
}

struct EasyHandle
{
    CURL* handle = curl_easy_init();
    ~EasyHandle() { if (handle != nullptr) curl_easy_cleanup (handle); }
};

struct MultiHandle
{
    CURLM* handle = curl_multi_init();
    CURL* added = nullptr;
    ~MultiHandle()
    {
        if (added != nullptr)
            curl_multi_remove_handle (handle, added);
        if (handle != nullptr)
            curl_multi_cleanup (handle);
    }
};

struct HeaderList
{
    curl_slist* list = nullptr;
    ~HeaderList() { if (list != nullptr) curl_slist_free_all (list); }

    bool append (const juce::String& line)
    {
        auto* appended = curl_slist_append (list, line.toRawUTF8());
        if (appended == nullptr)
            return false;
        list = appended;
        return true;
    }
};

bool hasLineBreak (const juce::String& text)
{
    return text.containsAnyOf ("\r\n");
}

HttpFetchResult finish (HttpFetchResult::Outcome outcome, Transfer& transfer)
{
    HttpFetchResult result;
    result.outcome = outcome;
    if (outcome == HttpFetchResult::Outcome::answered)
    {
        long status = 0;
        curl_easy_getinfo (transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        result.statusCode = (int) status;
        result.headers = std::move (transfer.headers);
        result.body = std::move (transfer.body);
    }
    return result;
}

using Clock = std::chrono::steady_clock;

// Tells a dead or stalled link from a slow one: how long ago the request last
// made progress (its first connection made, or enough bytes moved since the
// last progress) against the limit of the phase it is in, and the whole
// request against its overall limit.
class ProgressWatch
{
public:
    ProgressWatch (const HttpFetchRequest& r, Clock::time_point start)
        : connectTimeout (r.connectTimeout),
          stallTime (r.stallTime),
          bytesPerStallTime (std::max<std::uint64_t> (1, (std::uint64_t) r.stallBytesPerSecond * (std::uint64_t) std::max<std::int64_t> (0, r.stallTime.count()) / 1000)),
          endOfAll (start + r.maxDuration),
          lastProgress (start)
    {
    }

    // Given the bytes moved so far (both ways) and whether a connection was
    // made, the outcome the request ends with now, if any.
    std::optional<HttpFetchResult::Outcome> check (Clock::time_point now, std::uint64_t moved, bool connected)
    {
        if (connected != wasConnected || moved - movedAtProgress >= bytesPerStallTime)
        {
            wasConnected = connected;
            lastProgress = now;
            movedAtProgress = moved;
        }

        if (now >= endOfAll || (! connected && now - lastProgress >= connectTimeout))
            return HttpFetchResult::Outcome::timedOut;
        if (connected && now - lastProgress >= stallTime)
            return HttpFetchResult::Outcome::stalled;
        return std::nullopt;
    }

private:
    const std::chrono::milliseconds connectTimeout, stallTime;
    const std::uint64_t bytesPerStallTime;
    const Clock::time_point endOfAll;
    Clock::time_point lastProgress;
    std::uint64_t movedAtProgress = 0;
    bool wasConnected = false;
};

// The request body's bytes sent so far, over every request of the transfer
// (libcurl counts each redirect's request from zero).
class UploadCount
{
public:
    std::uint64_t update (CURL* easy)
    {
        curl_off_t now = 0;
        if (curl_easy_getinfo (easy, CURLINFO_SIZE_UPLOAD_T, &now) != CURLE_OK || now < 0)
            now = 0;
        if (now < current)
            earlier += (std::uint64_t) current;
        current = now;
        return earlier + (std::uint64_t) current;
    }

private:
    std::uint64_t earlier = 0;
    curl_off_t current = 0;
};

bool hasConnected (CURL* easy)
{
    curl_off_t connectTime = 0;
    return curl_easy_getinfo (easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0;
}
} // namespace

HttpFetchResult fetchHttp (const HttpFetchRequest& request, const std::function<bool()>& shouldStop)
{
    using Outcome = HttpFetchResult::Outcome;

    const auto start = Clock::now();
    ProgressWatch progress (request, start);
    const auto stopRequested = [&shouldStop] { return shouldStop && shouldStop(); };

    Transfer transfer;
    transfer.maxBodyBytes = request.maxBodyBytes;

    if (stopRequested())
        return finish (Outcome::cancelled, transfer);

    initialiseLibcurl();

    EasyHandle easy;
    MultiHandle multi;
    HeaderList headerLines;
    if (easy.handle == nullptr || multi.handle == nullptr)
        return finish (Outcome::failed, transfer);
    transfer.easy = easy.handle;

    const auto& names = request.headers.getAllKeys();
    const auto& values = request.headers.getAllValues();
    for (int i = 0; i < names.size(); ++i)
    {
        if (names[i].isEmpty() || hasLineBreak (names[i]) || hasLineBreak (values[i]))
            continue;
        // libcurl drops "Name:" with nothing after it; "Name;" is its way to send an empty value.
        if (! headerLines.append (values[i].isEmpty() ? names[i] + ";" : names[i] + ": " + values[i]))
            return finish (Outcome::failed, transfer);
    }
    // No "Expect: 100-continue" round trip before a large body.
    if (request.body.has_value() && ! headerLines.append ("Expect:"))
        return finish (Outcome::failed, transfer);

    const auto limitMs = [] (std::chrono::milliseconds limit) { return (long) std::clamp<std::int64_t> (limit.count(), 1, 0x7fffffff); };
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    const bool hasBody = request.body.has_value() && ! request.body->empty();
    const auto method = request.method.isEmpty() ? juce::String ("GET") : request.method;

    auto* e = easy.handle;
    bool configured = curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8()) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_MAXREDIRS, (long) std::max (0, request.maxRedirects)) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, limitMs (std::min (request.connectTimeout, request.maxDuration))) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, limitMs (request.maxDuration)) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_BUFFERSIZE, receiveBufferBytes) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxBodyBytes) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, readHeader) == CURLE_OK
                   && curl_easy_setopt (e, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
                   && (headerLines.list == nullptr || curl_easy_setopt (e, CURLOPT_HTTPHEADER, headerLines.list) == CURLE_OK);

    // libcurl's threaded resolver otherwise waits for a name lookup it gives
    // up on, when its own time-out fires and when the handle is removed or
    // cleaned up: a DNS server that never answers would hold this thread past
    // every limit above and every stop request. With this, the lookup is left
    // to finish on its own thread (see initialiseLibcurl).
    if (configured)
        configured = curl_easy_setopt (e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;

    if (configured && hasBody)
        configured = curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body->size()) == CURLE_OK
                  && curl_easy_setopt (e, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;

    // A body goes as a POST unless another method is named; without one, any
    // method but GET is sent as named, with no body.
    if (configured && method != (hasBody ? "POST" : "GET"))
        configured = curl_easy_setopt (e, CURLOPT_CUSTOMREQUEST, method.toRawUTF8()) == CURLE_OK;

    if (! configured || curl_multi_add_handle (multi.handle, e) != CURLM_OK)
        return finish (Outcome::failed, transfer);
    multi.added = e;

    UploadCount uploaded;
    for (;;)
    {
        int running = 0;
        if (curl_multi_perform (multi.handle, &running) != CURLM_OK)
            return finish (Outcome::failed, transfer);
        if (running == 0)
            break;
        if (stopRequested())
            return finish (Outcome::cancelled, transfer);
        if (const auto ended = progress.check (Clock::now(), transfer.received + uploaded.update (e), hasConnected (e)))
            return finish (*ended, transfer);
        if (curl_multi_poll (multi.handle, nullptr, 0, pollIntervalMs, nullptr) != CURLM_OK)
            return finish (Outcome::failed, transfer);
    }

    CURLcode code = CURLE_RECV_ERROR;
    int remaining = 0;
    while (auto* message = curl_multi_info_read (multi.handle, &remaining))
        if (message->msg == CURLMSG_DONE && message->easy_handle == e)
            code = message->data.result;

    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return finish (Outcome::tooLarge, transfer);
    if (code == CURLE_OPERATION_TIMEDOUT)
        return finish (Outcome::timedOut, transfer);
    if (code != CURLE_OK || transfer.outOfMemory)
        return finish (Outcome::failed, transfer);
    return finish (Outcome::answered, transfer);
}
