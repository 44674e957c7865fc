/*
 * Holds each page's event stream and what it has been sent, and routes the plug-in's events and
 * call answers onto those streams. emit takes one of three paths: message events are kept in
 * KeptMessages for every page, small texts go whole as frames kept in KeptDocuments, and large
 * texts are kept once, scanned for long strings and packed per page as bodies fetched through
 * takeBody. open resets a page and replays kept documents and messages merged by their sentCount
 * numbers. emitLock serialises emits and guards KeptDocuments; streamsLock guards pages and
 * KeptMessages and is taken after emitLock whenever both are held.
 */
#include "platform/webview/EventStreams.h"

#include "platform/webview/ServerSentEventFrame.h"
#include "platform/webview/VarJsonWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

EventStreams::EventStreams (juce::StringArray messageIds)
    : messageEventIds (std::move (messageIds))
{
}

EventStreams::~EventStreams()
{
    closeAll();
}

void EventStreams::open (const std::string& clientId, std::optional<std::uint64_t> lastHandled, Stream stream)
{
    // Streams to close are collected here and closed only after both locks are released.
    Stream previous, oldest;
    std::uint64_t missed = 0;

    {
        // Events are emitted meanwhile only after the page was handed what it
        // missed. Large texts are read through before the pages are locked.
        const std::lock_guard<std::mutex> emitting (emitLock);
        // Scanning large texts can be slow, so it happens under emitLock alone, before streamsLock
        // holds up takeBody and the other calls that need it.
        std::map<juce::String, ScannedText> largeTexts;

        for (const auto& document : keptDocuments.inOrder())
            if (document.largeText != nullptr)
                largeTexts.emplace (document.eventId, scan (*document.largeText));

        const std::lock_guard<std::mutex> guard (streamsLock);

        // Pages that went away since the last event are forgotten here too.
        dropClosedPages();

        // Room for the new stream: the one opened longest ago goes.
        if (pages.count (clientId) == 0 && pages.size() >= maxOpenStreams)
        {
            // A client already in pages reuses its own slot, so only a new client evicts another.
            // opened grows with each stream opened, so the smallest value marks the stream open
            // longest.
            const auto first = std::min_element (pages.begin(), pages.end(), [] (const auto& a, const auto& b)
                                                 { return a.second.opened < b.second.opened; });
            oldest = first->second.stream;
            dropPage (first);
        }

        // A new stream starts the page afresh: it holds no strings, and bodies
        // announced on the old stream are gone.
        auto& page = pages[clientId];
        // The old stream is swapped out here rather than closed; it is closed once the locks are
        // gone.
        previous = std::exchange (page.stream, stream);
        page.packer = {};
        page.bodies.clear();
        page.bodyBytes = 0;
        page.latestSent.clear();
        page.opened = ++streamsOpened;

        // Asks KeptMessages what to replay to this client, given the last number it reported
        // handling. missed is how many entries it lost because more than maxMessagesPerPage
        // waited, as the log below reports.
        const auto kept = keptMessages.opened (clientId, lastHandled, Clock::now());
        missed = kept.missed;

        // A hand-over that fails because the stream closed or stalled removes the page at once, so
        // no half-replayed page stays.
        if (! handOver (page, kept, largeTexts))
            dropPage (pages.find (clientId));
    }

    if (previous != nullptr)
        previous->close(); // the same page reconnected

    if (oldest != nullptr)
        oldest->close();

    if (missed > 0)
        juce::Logger::writeToLog ("Page bridge: a page missed " + juce::String (missed)
                                  + " messages kept for it (more than " + juce::String (KeptMessages::maxMessagesPerPage)
                                  + " waited)");
}

HttpBytes EventStreams::takeBody (const std::string& clientId, std::uint64_t number)
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    const auto page = pages.find (clientId);

    if (page == pages.end())
        return nullptr;

    const auto found = page->second.bodies.find (number);

    if (found == page->second.bodies.end())
        return nullptr;

    auto body = std::move (found->second);
    // Subtracting keeps bodyBytes equal to the size of the bodies still waiting, which writeFrame
    // and sendLargeText count against maxUnsentBytesPerPage.
    page->second.bodyBytes -= body->size();
    page->second.bodies.erase (found);
    return body;
}

void EventStreams::acknowledge (const std::string& clientId, std::uint64_t upTo)
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    keptMessages.acknowledge (clientId, upTo);
}

void EventStreams::closeAll()
{
    const std::lock_guard<std::mutex> guard (streamsLock);

    for (auto& entry : pages)
        entry.second.stream->close();

    pages.clear();
}

void EventStreams::sendAnswer (const std::string& clientId, std::int64_t promiseId, const juce::var& result)
{
    {
        const std::lock_guard<std::mutex> guard (streamsLock);
        // sentCount is shared with emit, so answers and events draw from one sequence, and
        // handOver can interleave them by number.
        const auto number = ++sentCount;
        const auto entry = keptMessages.addAnswer (clientId, number, makeCompletionFrame (promiseId, result, number),
                                                   Clock::now());

        // Kept until the page says it handled it: a stream that dies with it
        // unread, or a page without a stream just now, gets it on its next stream.
        if (const auto page = pages.find (clientId); page != pages.end() && ! writeFrame (page->second, entry->frame))
            dropPage (page);
    }
}

void EventStreams::emitMessage (const juce::String& eventId, const juce::var& payload)
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    dropClosedPages();
    const auto number = ++sentCount;
    // The message is kept before any write, so a page whose write fails here can still be handed
    // it on its next stream.
    const auto entry = keptMessages.addMessage (number, makeEventFrame (eventId, payload, number), Clock::now());

    // next is taken before the write because dropPage erases the current entry and would
    // invalidate the iterator.
    for (auto it = pages.begin(); it != pages.end();)
    {
        const auto next = std::next (it);

        if (! writeFrame (it->second, entry->frame))
            dropPage (it);

        it = next;
    }
}

void EventStreams::emit (const juce::String& id, const juce::var& payload)
{
    // emitLock is held for the whole call, scanning included, so a second emit waits and events
    // leave in the order of the calls.
    const std::lock_guard<std::mutex> emitting (emitLock);

    // A message is kept for every page until it has handled it.
    if (messageEventIds.contains (id))
        return emitMessage (id, payload);

    // This number places the event among kept messages and answers when a new stream is handed
    // over.
    const auto order = ++sentCount;
    const bool isText = payload.isString();
    auto* const latest = keptDocuments.findLargeText (id);
    juce::String string;
    std::string json;
    std::size_t size = 0;
    bool same = false;

    if (isText)
    {
        // The same string storage is the same text (juce::String copies on write).
        string = payload.toString();
        // Comparing storage addresses is a quick test; if it fails, the byte comparison below can
        // still find equal content.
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
                latest->string = string; // the emitter's newer copy: the older one can go
        }
    }
    else
    {
        appendJsonText (json, payload);
        size = json.size();
        same = latest != nullptr && ! latest->isText && *latest->json == json;
    }

    // A small text goes whole; it replaces a large one kept for the id, which
    // goes with it (a picture map that emptied, say).
    if (! same && size < inlineEventLimit)
    {
        // Each page's packer learns that the id went whole, and latestSent forgets the id, so a
        // later large text for this id counts as unsent on every page.
        const auto frame = makeEventFrame (id, payload);
        keptDocuments.keepFrame (id, order, frame);
        const std::lock_guard<std::mutex> guard (streamsLock);

        for (auto it = pages.begin(); it != pages.end();)
        {
            const auto next = std::next (it);
            it->second.packer.sentWhole (id);
            it->second.latestSent.erase (id);

            if (! writeFrame (it->second, frame))
                dropPage (it);

            it = next;
        }

        return;
    }

    if (same)
    {
        keptDocuments.keptAgain (id, order);
    }
    else
    {
        LargeText record;
        record.isText = isText;
        record.size = size;
        record.string = isText ? string : juce::String();
        // A JSON text is held in a shared string, so scan can give the same bytes to every page
        // without copying them.
        record.json = isText ? nullptr : std::make_shared<const std::string> (std::move (json));
        string = {};
        keptDocuments.keepLargeText (id, order, std::move (record));
    }

    const auto& text = *keptDocuments.findLargeText (id);

    // The text is scanned only for pages that were not sent it yet.
    bool someNeedTheText = false;

    {
        const std::lock_guard<std::mutex> guard (streamsLock);
        // wasSent matches latestSent against the text's number, so pages already given this exact
        // record need no scan.
        someNeedTheText = ! std::all_of (pages.begin(), pages.end(), [&] (const auto& entry) { return wasSent (entry.second, id, text); });
    }

    ScannedText scanned;

    if (someNeedTheText)
        scanned = scan (text); // outside the lock: the server thread goes on serving meanwhile

    HttpBytes sameFrame;
    const std::lock_guard<std::mutex> guard (streamsLock);

    for (auto it = pages.begin(); it != pages.end();)
    {
        const auto next = std::next (it);
        auto& page = it->second;
        bool written = false;

        if (wasSent (page, id, text))
        {
            if (sameFrame == nullptr)
                sameFrame = makeSameTextNoticeFrame (id, isText);

            written = writeFrame (page, sameFrame);
        }
        else
        {
            if (scanned.bytes == nullptr)
                scanned = scan (text); // a page that connected since the check above

            written = sendLargeText (page, id, text, scanned);
        }

        if (! written)
            dropPage (it);

        it = next;
    }
}

EventStreams::ScannedText EventStreams::scan (const LargeText& text)
{
    ScannedText scanned;
    // A string text is copied out to UTF-8 bytes once per scan; a JSON text reuses the kept shared
    // string.
    scanned.bytes = text.isText ? std::make_shared<const std::string> (text.string.toRawUTF8(), text.size) : text.json;
    scanned.strings = findLongStrings (*scanned.bytes, minimumSharedStringLength);
    return scanned;
}

bool EventStreams::sendLargeText (Page& page, const juce::String& eventId, const LargeText& text,
                                const ScannedText& scanned)
{
    // pack builds the body and its parts, leaving out the long strings this page's packer already
    // holds.
    auto packed = page.packer.pack (eventId, scanned.bytes, scanned.strings);

    // The limit is checked before the body is stored. For example, with 900 MiB still unfetched, a
    // 200 MiB body passes the 1 GiB limit and the stream closes.
    if (page.bodyBytes + packed.body->size() > maxUnsentBytesPerPage)
    {
        page.stream->close(); // a page that fetches nothing is stalled
        return false;
    }

    const auto number = page.nextBody++;
    page.bodyBytes += packed.body->size();
    page.bodies.emplace (number, std::move (packed.body));
    // Recorded before the notice is written, so a later emit of this same record sends the page
    // only the short notice.
    page.latestSent[eventId] = text.number;
    return writeFrame (page, makeBodyNoticeFrame (eventId, number, text.isText, packed.parts));
}

bool EventStreams::handOver (Page& page, const KeptMessages::HandOver& kept,
                           const std::map<juce::String, ScannedText>& largeTexts)
{
    // A page the bridge forgot learns first that its earlier calls stay unanswered.
    if (kept.forgotten && ! writeFrame (page, makeLostNoticeFrame()))
        return false;

    if (kept.missed > 0 && ! writeFrame (page, makeDroppedNoticeFrame (kept.missed)))
        return false;

    // Documents and kept messages and answers, merged in the order they were sent.
    auto entry = kept.entries.begin();

    // Writes the kept entries numbered below order. entry advances across calls, so each entry is
    // written once, and the final call with the maximum flushes whatever is left.
    const auto sendEntriesBefore = [&] (std::uint64_t order)
    {
        for (; entry != kept.entries.end() && (*entry)->number < order; ++entry)
            if (! writeFrame (page, (*entry)->frame))
                return false;

        return true;
    };

    for (const auto& document : keptDocuments.inOrder())
    {
        if (! sendEntriesBefore (document.order))
            return false;

        if (document.frame != nullptr)
        {
            if (! writeFrame (page, document.frame))
                return false;

            continue;
        }

        // A large-text document is sent only if open scanned it; one missing from largeTexts is
        // skipped.
        const auto scanned = largeTexts.find (document.eventId);

        if (scanned != largeTexts.end() && ! sendLargeText (page, document.eventId, *document.largeText, scanned->second))
            return false;
    }

    return sendEntriesBefore (std::numeric_limits<std::uint64_t>::max());
}

bool EventStreams::wasSent (const Page& page, const juce::String& eventId, const LargeText& text)
{
    const auto sent = page.latestSent.find (eventId);
    // Equality with the text's number decides, not the mere presence of the id, so an id that was
    // sent a different record counts as unsent.
    return sent != page.latestSent.end() && sent->second == text.number;
}

bool EventStreams::writeFrame (Page& page, const HttpBytes& frame)
{
    // Pending stream bytes and unfetched bodies share the one limit, so a page that reads neither
    // is closed.
    if (page.stream->getPendingBytes() + page.bodyBytes > maxUnsentBytesPerPage)
    {
        page.stream->close();
        return false;
    }

    return page.stream->write (frame);
}

void EventStreams::dropPage (std::map<std::string, Page>::iterator page)
{
    // KeptMessages is told of the close, with the time, before the page's state is erased.
    keptMessages.closed (page->first, Clock::now());
    pages.erase (page);
}

void EventStreams::dropClosedPages()
{
    for (auto it = pages.begin(); it != pages.end();)
    {
        const auto next = std::next (it);

        // Streams that ended are noticed only here, and this runs on open and on message emits
        // rather than when a stream closes.
        if (! it->second.stream->isOpen())
            dropPage (it);

        it = next;
    }
}

int EventStreams::getConnectedPageCount() const
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    return static_cast<int> (std::count_if (pages.begin(), pages.end(),
                                            [] (const auto& entry) { return entry.second.stream->isOpen(); }));
}

std::size_t EventStreams::getKeptTextBytes()
{
    const std::lock_guard<std::mutex> emitting (emitLock);
    return keptDocuments.getLargeTextBytes();
}

std::size_t EventStreams::getKeptMessageCount() const
{
    const std::lock_guard<std::mutex> guard (streamsLock);
    return keptMessages.getKeptCount();
}
