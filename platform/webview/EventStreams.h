#pragma once

#include "platform/http/HttpStream.h"
#include "platform/webview/KeptDocuments.h"
#include "platform/webview/KeptMessages.h"
#include "platform/webview/LongStringScan.h"
#include "platform/webview/PageEventPacker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The pages' event streams of a page bridge (see PageBridge), and what goes
// on them: the events the plug-in emits and the answers to the pages' calls.
//
// An event whose text (the payload itself when it is a string, else its JSON
// text) is under inlineEventLimit bytes goes whole on the stream. A larger one
// is announced there and its body fetched by the page (takeBody), which gets
// only the long strings (see LongStringScan.h) it does not hold yet and
// rebuilds the whole text before any listener runs (see PageEventPacker.h). A
// large text that is the same as the one emitted last for its event id (the
// very same string, or equal bytes) is neither scanned nor sent again: a page
// that was sent that text on its current stream gets a short notice instead.
//
// A page that opens a stream, for the first time or again, is handed first the
// latest event of each document event id (KeptDocuments), then the messages
// and answers kept for it (KeptMessages), merged in the order they were sent.
//
// At most maxOpenStreams streams are open at once: a page that opens one more
// closes its own earlier stream, and one beyond closes the stream opened
// longest ago. A page that leaves more than maxUnsentBytesPerPage unread
// (bodies it did not fetch included) counts as stalled: its stream is closed.
//
// Thread-safe: events and answers may come from any thread, one at a time in
// the order of the calls; streams are opened and bodies taken on the server's
// thread.
class EventStreams
{
public:
    using Stream = std::shared_ptr<HttpStream>;

    static constexpr std::size_t maxUnsentBytesPerPage = std::size_t { 1024 } * 1024 * 1024;
    static constexpr std::size_t maxOpenStreams = 16;
    static constexpr std::size_t inlineEventLimit = 64 * 1024;
    static constexpr std::size_t minimumSharedStringLength = 1024;

    // Events of these ids are messages (see PageBridgeOptions::withMessageEvent).
    explicit EventStreams (juce::StringArray messageEventIds);

    // Closes every stream.
    ~EventStreams();

    EventStreams (const EventStreams&) = delete;
    EventStreams& operator= (const EventStreams&) = delete;

    // A page opened a stream (its head is on its way). lastHandled: the
    // number of the last kept message or answer it handled, given when it
    // comes back; none for a page that starts.
    void open (const std::string& clientId, std::optional<std::uint64_t> lastHandled, Stream stream);

    // The body a page's stream announced, once; null when there is none.
    HttpBytes takeBody (const std::string& clientId, std::uint64_t number);

    // The page handled the kept messages and answers up to that number.
    void acknowledge (const std::string& clientId, std::uint64_t upTo);

    // Sends the event to every page with an open stream.
    void emit (const juce::String& eventId, const juce::var& payload);

    // Keeps the answer to a page's call for it, and sends it on its stream.
    void sendAnswer (const std::string& clientId, std::int64_t promiseId, const juce::var& result);

    void closeAll();

    int getConnectedPageCount() const;
    std::size_t getKeptTextBytes();
    std::size_t getKeptMessageCount() const;

private:
    using Clock = std::chrono::steady_clock;
    using LargeText = KeptDocuments::LargeText;

    // The event stream of one page, and what is known of the long strings and
    // bodies sent on it.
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

    using Pages = std::map<std::string, Page>;

    // A large text's bytes and its long strings, found when a page needs them.
    struct ScannedText
    {
        HttpBytes bytes;
        std::vector<LongString> strings;
    };

    // Whether the page was sent that text on its current stream.
    static bool wasSent (const Page& page, const juce::String& eventId, const LargeText& text);

    static ScannedText scan (const LargeText& text);

    // Under emitLock: a message event, kept and sent to every page.
    void emitMessage (const juce::String& eventId, const juce::var& payload);

    // Under emitLock and streamsLock: hands the page the large text, as a body
    // it fetches; false when the page's stream is gone or stalled.
    bool sendLargeText (Page& page, const juce::String& eventId, const LargeText& text, const ScannedText& scanned);

    // Under emitLock and streamsLock: what a page that has just connected is
    // handed first; false when its stream is gone or stalled. largeTexts: the
    // large texts kept, scanned.
    bool handOver (Page& page, const KeptMessages::HandOver& kept, const std::map<juce::String, ScannedText>& largeTexts);

    // Under streamsLock: writes to the page's stream; false (the stream
    // closed) when it is gone or stalled.
    bool writeFrame (Page& page, const HttpBytes& frame);

    // Under streamsLock: the page's stream is gone.
    void dropPage (Pages::iterator page);

    // Under streamsLock: forgets the pages whose streams ended.
    void dropClosedPages();

    const juce::StringArray messageEventIds;

    // Everything sent to pages is numbered in the order sent (documents to
    // order the hand-over; kept messages and answers on the wire too).
    std::atomic<std::uint64_t> sentCount { 0 };

    // Held while an event is emitted, so that events go out one at a time.
    std::mutex emitLock;
    KeptDocuments keptDocuments;    // under emitLock

    // Taken after emitLock when both are held.
    mutable std::mutex streamsLock;
    Pages pages;                       // by client id, while their streams are open
    KeptMessages keptMessages;         // under streamsLock
    std::uint64_t streamsOpened = 0;   // under streamsLock
};
