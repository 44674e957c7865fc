#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// One HTTP or HTTPS request through libcurl, read whole into memory, with
// deadlines that tell a dead link from a slow one and a way to stop it from
// outside at any moment.
//
// The calling thread blocks for the whole request, but never longer than its
// limits allow, and never more than a few hundredths of a second after
// `shouldStop` starts answering true, whatever the name resolver does: a
// lookup that never returns is left to libcurl's resolver thread, which ends
// on its own (libcurl stays loaded for it), so a thread pool can always end a
// job that is waiting here without stopping its thread by force.

struct HttpFetchRequest
{
    juce::String method { "GET" };
    juce::String url;

    // Sent in this order. A header whose value is empty is still sent, as an
    // empty header line; a name or value holding a line break is not sent.
    juce::StringPairArray headers;

    // Sent as the request's body when present (an empty one sends no body).
    std::optional<std::string> body;

    int maxRedirects = 5;

    // Making a connection (the name lookup, the TCP connection and the TLS
    // handshake) ends at `connectTimeout` (each connection, redirects included).
    std::chrono::milliseconds connectTimeout { 30000 };

    // Once connected, the request is stalled, and ends, when fewer than
    // `stallBytesPerSecond` bytes a second on average moved (sent or received)
    // during `stallTime`. A transfer that keeps moving at least that much is
    // never cut by it, however long it takes.
    std::chrono::milliseconds stallTime { 30000 };
    std::size_t stallBytesPerSecond = 100;

    // The whole request ends at `maxDuration`, however steadily it moves.
    std::chrono::milliseconds maxDuration { std::chrono::hours (1) };

    // Answers whose body would pass this size are not read whole.
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
};

struct HttpFetchResult
{
    enum class Outcome
    {
        answered,    // an answer of any status was read whole
        failed,      // no answer: refused, name not found, TLS refused, cut short...
        timedOut,    // no connection within connectTimeout, or maxDuration passed first
        stalled,     // connected, but too little moved during stallTime
        cancelled,   // shouldStop answered true first
        tooLarge     // the body passed maxBodyBytes
    };

    Outcome outcome = Outcome::failed;
    int statusCode = 0;                 // of the last answer; 0 when there was none
    juce::StringPairArray headers;      // of the last answer; repeated names joined with ","
    std::string body;                   // empty unless answered

    bool wasAnswered() const noexcept { return outcome == Outcome::answered; }
};

// Performs the request. Only http and https addresses are fetched, redirects
// included. `shouldStop` may be empty; it is called on the calling thread.
// Throws nothing but std::bad_alloc.
HttpFetchResult fetchHttp (const HttpFetchRequest& request, const std::function<bool()>& shouldStop = {});
