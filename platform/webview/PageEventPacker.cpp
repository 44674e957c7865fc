/*
 * pack walks an event's long strings in order of offset, writing a part for each run of plain
 * bytes and each long string while gathering the byte ranges the body must carry. It then replaces
 * that event id's record of the strings it uses. holds asks every event id's record, so a string
 * stays held while any latest event still uses it. sentWhole empties an id's record.
 */
#include "platform/webview/PageEventPacker.h"

PageEventPacker::Packed PageEventPacker::pack (const juce::String& eventId, const HttpBytes& text,
                                               const std::vector<LongString>& strings)
{
    // The ids this event uses; at the end it becomes the event id's record.
    std::set<std::string> used;
    std::string parts = "[";
    std::vector<std::pair<std::size_t, std::size_t>> bodyRanges; // offset, length in the text
    bool refersToHeld = false;
    std::size_t at = 0;

    const auto addPart = [&parts] (const std::string& part)
    {
        if (parts.size() > 1)
            parts += ',';

        parts += part;
    };

    const auto addBytes = [&] (std::size_t offset, std::size_t length)
    {
        // A range that starts where the last one ended extends it: plain bytes (0, 10) followed by
        // a new string at (10, 40) become the one range (0, 50).
        if (! bodyRanges.empty() && bodyRanges.back().first + bodyRanges.back().second == offset)
            bodyRanges.back().second += length;
        else
            bodyRanges.emplace_back (offset, length);
    };

    for (const auto& string : strings)
    {
        // The strings must come in increasing offset order without overlap, since the gap is
        // computed as string.offset - at.
        if (string.offset > at)
        {
            addPart (std::to_string (string.offset - at));
            addBytes (at, string.offset - at);
        }

        const auto quotedId = "\"" + string.id + "\"";

        // The old record of this same event id is still in heldBy here, so a string its previous
        // event used is sent as a reference too and its bytes stay out of the body.
        if (used.count (string.id) > 0 || holds (string.id))
        {
            addPart (quotedId);
            refersToHeld = true;
        }
        else
        {
            addPart ("[" + std::to_string (string.length) + "," + quotedId + "]");
            addBytes (string.offset, string.length);
        }

        used.insert (string.id);
        at = string.offset + string.length;
    }

    if (at < text->size())
    {
        addPart (std::to_string (text->size() - at));
        addBytes (at, text->size() - at);
    }

    parts += ']';
    // Replaced only after every lookup above, for that reason.
    heldBy[eventId] = std::move (used);

    // With no reference, the ranges cover the whole text, so the text itself is shared as the body
    // without a copy.
    if (! refersToHeld)
        return { std::move (parts), text };

    std::size_t bodySize = 0;

    for (const auto& range : bodyRanges)
        bodySize += range.second;

    std::string body;
    body.reserve (bodySize);

    for (const auto& range : bodyRanges)
        body.append (*text, range.first, range.second);

    return { std::move (parts), std::make_shared<const std::string> (std::move (body)) };
}

void PageEventPacker::sentWhole (const juce::String& eventId)
{
    heldBy.erase (eventId);
}

std::size_t PageEventPacker::getHeldCount() const
{
    // A string used by several event ids counts once.
    std::set<std::string> all;

    for (const auto& entry : heldBy)
        all.insert (entry.second.begin(), entry.second.end());

    return all.size();
}

bool PageEventPacker::holds (const std::string& id) const
{
    for (const auto& entry : heldBy)
        if (entry.second.count (id) > 0)
            return true;

    return false;
}
