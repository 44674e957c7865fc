/*
 * Buffers frames per page client so that a page that reconnects can get what it has not
 * acknowledged: a message goes to every known page, an answer only to its own page, and when no
 * page is known, messages wait in one queue for the next page to open. Each page keeps at most
 * maxMessagesPerPage messages and records the numbers it lost; opened hands over its entries with
 * a missed count. Pages whose stream closed are forgotten after quietPageLifetime, or quietest
 * first beyond maxKnownPages, and the last page forgotten passes its messages back to the waiting
 * queue.
 */
#include "platform/webview/KeptMessages.h"

#include <algorithm>

void KeptMessages::keep (Page& page, const EntryPointer& entry)
{
    page.entries.push_back (entry);

    if (! entry->isMessage)
        return;

    if (++page.messages <= maxMessagesPerPage)
        return;

    // Only messages are evicted, oldest first; answers stay. With a limit of 2, a third message
    // drops the first one and adds its number to dropped.
    const auto oldest = std::find_if (page.entries.begin(), page.entries.end(), [] (const auto& e) { return e->isMessage; });
    page.dropped.push_back ((*oldest)->number);
    page.entries.erase (oldest);
    --page.messages;

    // A page that never says what it handled must not make this grow for ever:
    // beyond, the count is only "at least".
    if (page.dropped.size() > 16 * maxMessagesPerPage)
        page.dropped.pop_front();
}

void KeptMessages::dropUpTo (Page& page, std::uint64_t upTo)
{
    while (! page.entries.empty() && page.entries.front()->number <= upTo)
    {
        if (page.entries.front()->isMessage)
            --page.messages;

        page.entries.pop_front();
    }

    // Lost numbers at or below upTo were handled anyway, so they no longer count as missed.
    while (! page.dropped.empty() && page.dropped.front() <= upTo)
        page.dropped.pop_front();
}

void KeptMessages::wait (const EntryPointer& message)
{
    waiting.push_back (message);

    if (waiting.size() > maxMessagesPerPage)
    {
        waiting.pop_front();
        ++droppedWhileWaiting;
    }
}

KeptMessages::HandOver KeptMessages::opened (const std::string& clientId, std::optional<std::uint64_t> lastHandled,
                                             Clock::time_point now)
{
    forgetQuietPages (now);
    HandOver handOver;
    auto found = pages.find (clientId);

    if (found == pages.end())
    {
        // A page that starts takes what waits for the next page; so does one
        // that comes back after being forgotten, but for what it handled.
        handOver.forgotten = lastHandled.has_value();
        found = pages.emplace (clientId, Page {}).first;

        // A page returning with lastHandled only takes the waiting messages numbered above it.
        for (auto& message : waiting)
            if (! lastHandled.has_value() || message->number > *lastHandled)
                keep (found->second, message);

        handOver.missed = droppedWhileWaiting;
        waiting.clear();
        droppedWhileWaiting = 0;
    }
    else
    {
        // Without lastHandled, only entries numbered 0 or less are dropped.
        const auto upTo = lastHandled.value_or (0);
        dropUpTo (found->second, upTo);
        handOver.missed = found->second.dropped.size();
        found->second.dropped.clear();
    }

    auto& page = found->second;
    page.connected = true;
    handOver.entries.assign (page.entries.begin(), page.entries.end());
    // Emplacing a new page can put the count one above maxKnownPages.
    forgetQuietPages (now); // within the bound again, now that this page is known
    return handOver;
}

void KeptMessages::closed (const std::string& clientId, Clock::time_point now)
{
    if (const auto found = pages.find (clientId); found != pages.end() && found->second.connected)
    {
        found->second.connected = false;
        found->second.quietSince = now;
    }
}

KeptMessages::EntryPointer KeptMessages::addMessage (std::uint64_t number, HttpBytes frame, Clock::time_point now)
{
    forgetQuietPages (now);
    auto entry = std::make_shared<const Entry> (Entry { number, std::move (frame), true });

    if (pages.empty())
    {
        wait (entry);
        return entry;
    }

    for (auto& [clientId, page] : pages)
        keep (page, entry);

    return entry;
}

KeptMessages::EntryPointer KeptMessages::addAnswer (const std::string& clientId, std::uint64_t number, HttpBytes frame,
                                                    Clock::time_point now)
{
    auto entry = std::make_shared<const Entry> (Entry { number, std::move (frame), false });
    // A page first met through an answer is not connected, so its quiet time starts now and it can
    // be forgotten like a closed one.
    auto [found, added] = pages.try_emplace (clientId);

    if (added)
        found->second.quietSince = now;

    keep (found->second, entry);
    forgetQuietPages (now);
    return entry;
}

void KeptMessages::acknowledge (const std::string& clientId, std::uint64_t upTo)
{
    if (const auto found = pages.find (clientId); found != pages.end())
        dropUpTo (found->second, upTo);
}

void KeptMessages::forgetQuietPages (Clock::time_point now)
{
    for (auto it = pages.begin(); it != pages.end();)
    {
        // Taken before forget erases the element it points at.
        const auto next = std::next (it);

        if (! it->second.connected && now - it->second.quietSince >= quietPageLifetime)
            forget (it);

        it = next;
    }

    while (pages.size() > maxKnownPages)
    {
        auto quietest = pages.end();

        for (auto it = pages.begin(); it != pages.end(); ++it)
            if (! it->second.connected && (quietest == pages.end() || it->second.quietSince < quietest->second.quietSince))
                quietest = it;

        if (quietest == pages.end())
            return; // every page known has its stream open

        forget (quietest);
    }
}

void KeptMessages::forget (Pages::iterator page)
{
    if (pages.size() == 1)
    {
        // The last page known: what it had not handled waits for the next one,
        // among the messages that wait already (none, unless the page never
        // opened a stream).
        for (const auto& entry : page->second.entries)
            if (entry->isMessage)
                waiting.push_back (entry);

        // Sorting by number and then removing equal pointers drops an entry that was already
        // waiting, since every page shares the same entry for a message.
        std::stable_sort (waiting.begin(), waiting.end(), [] (const auto& a, const auto& b) { return a->number < b->number; });
        waiting.erase (std::unique (waiting.begin(), waiting.end()), waiting.end());

        while (waiting.size() > maxMessagesPerPage)
        {
            waiting.pop_front();
            ++droppedWhileWaiting;
        }

        // The last page's lost numbers now count as missed by the next page.
        droppedWhileWaiting += page->second.dropped.size();
    }

    pages.erase (page);
}

std::size_t KeptMessages::getKeptCount() const
{
    // A message shared by several pages counts once for each page.
    auto count = waiting.size();

    for (const auto& [clientId, page] : pages)
        count += page.entries.size();

    return count;
}
