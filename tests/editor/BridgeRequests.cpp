/*
 * Helpers for tests that talk to the editor's local page server over raw HTTP. Each request runs
 * on a client thread while the calling thread keeps the message loop going for up to 20 s, then
 * joins it. Other helpers fetch a file below the page root, post a page message and return its
 * status code, and build a native-call message. The bootstrap script's embedded config can be
 * parsed to list the native function names.
 */
#include "BridgeRequests.h"

#include "network/RawHttpClient.h"
#include "support/TestHome.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace veltrix::test
{
namespace
{
std::string roundTrip (const juce::String& root, const std::string& request)
{
    // Written only by the client thread and read only after the join.
    std::string response;
    std::atomic<bool> done { false };
    std::thread client ([&]
    {
        RawHttpClient http ((std::uint16_t) juce::URL (root).getPort());
        if (http.send (request))
            response = http.receiveResponse();
        done = true;
    });
    // If the 20 s run out, the join still blocks until the client thread ends.
    runMessageLoopUntil ([&] { return done.load(); }, 20000);
    client.join();
    return response;
}

std::string hostOf (const juce::String& root)
{
    return "127.0.0.1:" + std::to_string (juce::URL (root).getPort());
}

std::string pathOf (const juce::String& root)
{
    return "/" + juce::URL (root).getSubPath().toStdString();
}
} // namespace

std::string fetchBelowRoot (const juce::String& root, const juce::String& relative)
{
    const auto response = roundTrip (root, "GET " + pathOf (root) + relative.toStdString() + " HTTP/1.1\r\nHost: "
                                              + hostOf (root) + "\r\n\r\n");
    // A non-200 answer or no answer at all gives an empty string, just like an empty body.
    if (response.rfind ("HTTP/1.1 200", 0) != 0)
        return {};

    const auto bodyStart = response.find ("\r\n\r\n");
    return bodyStart == std::string::npos ? std::string() : response.substr (bodyStart + 4);
}

int postPageMessage (const juce::String& root, const std::string& clientId, const std::string& body)
{
    const auto response = roundTrip (root, "POST " + pathOf (root) + "__juce__/message?client=" + clientId
                                              + " HTTP/1.1\r\nHost: " + hostOf (root) + "\r\nOrigin: http://"
                                              + hostOf (root) + "\r\nContent-Type: text/plain;charset=UTF-8\r\n"
                                              + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body);
    if (response.size() < 12 || response.rfind ("HTTP/1.1 ", 0) != 0)
        return -1;

    // Reads the three status digits, for example "HTTP/1.1 404 Not Found" gives 404. A missing or
    // short answer gives -1.
    return std::atoi (response.substr (9, 3).c_str());
}

std::string nativeCallMessage (const std::string& name, const std::string& argumentsJson, int promiseId)
{
    // argumentsJson must be valid JSON text, because this parse throws on anything else.
    const auto arguments = nlohmann::json::parse (argumentsJson);
    return nlohmann::json { { "eventId", "__juce__invoke" },
                            { "payload", { { "name", name }, { "params", arguments }, { "resultId", promiseId } } } }
        .dump();
}

nlohmann::json bootstrapConfigOf (const std::string& bootstrapScript)
{
    // The script carries its configuration as one JSON object literal, on one line.
    const std::string before = "const config = ";
    const auto start = bootstrapScript.find (before);
    // When start is npos, find also returns npos, so a missing prefix falls into the check below.
    const auto end = bootstrapScript.find (";\n", start);
    if (start == std::string::npos || end == std::string::npos)
        return nlohmann::json (nlohmann::json::value_t::discarded);

    // With exceptions off, text that is not JSON gives a discarded value instead of throwing, and
    // callers test for that.
    return nlohmann::json::parse (bootstrapScript.substr (start + before.size(), end - start - before.size()), nullptr, false);
}

juce::StringArray bootstrapFunctionNames (const std::string& bootstrapScript)
{
    const auto config = bootstrapConfigOf (bootstrapScript);
    juce::StringArray names;
    if (config.is_discarded())
        return names;

    for (const auto& name : config["initialisationData"]["__juce__functions"])
        names.add (juce::String::fromUTF8 (name.get<std::string>().c_str()));

    return names;
}
} // namespace veltrix::test
