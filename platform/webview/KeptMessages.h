#pragma once

#include "platform/http/HttpOutput.h"
#include "platform/webview/PageBridgeContract.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a page bridge keeps of the messages it sends (events of a message id,
// each carrying something of its own: a toast, say) and of the answers to
// the pages' native calls, until the page each is for says it has handled
// it. Each is numbered when sent, in the order sent, and carries its number
// to the page (the message's id on the event stream). A page tells the
// number of the last one it handled: from time to time while its stream is
// open, and when it opens a stream again after losing one. So nothing
// written into a stream that dies on its way is lost, and a page that comes
// back is handed each one it had not handled, once.
//
// A message is kept for every page the bridge knows: one with an open stream,
// or one that had a stream and may be coming back. A message sent while the
// bridge knows no page waits for the next page that comes. An answer is kept
// for the page that made the call. A page is forgotten once it has had no
// stream for quietPageLifetime (or when more than maxKnownPages are known, the
// one quiet the longest); what it had not handled then waits for the next page
// when it was the last one known.
//
// At most maxMessagesPerPage messages are kept for a page, and as many wait
// for the next page: beyond, the oldest are dropped, and a page that may
// have missed some because of it is told how many when it opens its next
// stream. Answers are never dropped for the bound: a page makes its calls
// one at a time, each answered once.
//
// Not thread-safe: its owner calls it under one lock, the lock under which
// it writes what it numbers to the streams, so that each stream carries the
// numbers in increasing order.
class KeptMessages
{
public:
    using Clock = std::chrono::steady_clock;

    // The bootstrap script keeps as many for listeners still to come.
    static constexpr std::size_t maxMessagesPerPage = PageBridgeContract::maxKeptMessages;
    static constexpr std::size_t maxKnownPages = 64;
    static constexpr std::chrono::seconds quietPageLifetime { 60 };

    struct Entry
    {
        std::uint64_t number = 0;
        HttpBytes frame;        // carries the number
        bool isMessage = false; // else an answer
    };

    using EntryPointer = std::shared_ptr<const Entry>;

    // What a page that opens a stream is handed, in order of their numbers.
    struct HandOver
    {
        std::vector<EntryPointer> entries;
        std::uint64_t missed = 0;   // messages dropped for the bound that the page may not have handled
        bool forgotten = false;     // it came back after the bridge forgot it: earlier calls stay unanswered
    };

    // A page opened a stream. lastHandled: the number of the last entry it
    // handled, given when it comes back after losing a stream; none for a
    // page that starts (which takes the messages waiting for the next page).
    HandOver opened (const std::string& clientId, std::optional<std::uint64_t> lastHandled, Clock::time_point now);

    // The page's stream ended.
    void closed (const std::string& clientId, Clock::time_point now);

    // Keeps a message for every page known, or for the next page when none is.
    EntryPointer addMessage (std::uint64_t number, HttpBytes frame, Clock::time_point now);

    // Keeps an answer for the page (known from then on, if it was not).
    EntryPointer addAnswer (const std::string& clientId, std::uint64_t number, HttpBytes frame, Clock::time_point now);

    // The page handled everything up to that number.
    void acknowledge (const std::string& clientId, std::uint64_t upTo);

    // Entries kept, for every page and for the next one together (an entry
    // kept for several pages counts once per page).
    std::size_t getKeptCount() const;
    std::size_t getKnownPageCount() const { return pages.size(); }

private:
    struct Page
    {
        std::deque<EntryPointer> entries;   // in order of their numbers
        std::size_t messages = 0;           // the messages among them
        std::deque<std::uint64_t> dropped;  // numbers of messages dropped for the bound, not yet acknowledged
        bool connected = false;
        Clock::time_point quietSince;
    };

    using Pages = std::map<std::string, Page>;

    static void keep (Page& page, const EntryPointer& entry);
    static void dropUpTo (Page& page, std::uint64_t upTo);
    void forgetQuietPages (Clock::time_point now);
    void forget (Pages::iterator page);
    void wait (const EntryPointer& message);

    Pages pages;
    std::deque<EntryPointer> waiting;      // messages for the next page
    std::uint64_t droppedWhileWaiting = 0;
};
