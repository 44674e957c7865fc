/*
 * Keeps each event id's latest document in two maps: documents holds its emit order and its frame,
 * which is null when the document is a large text, while largeTexts holds that text; inOrder joins
 * the two and sorts them by order.
 */
#include "platform/webview/KeptDocuments.h"

#include <algorithm>

KeptDocuments::LargeText* KeptDocuments::findLargeText (const juce::String& eventId)
{
    const auto found = largeTexts.find (eventId);
    return found != largeTexts.end() ? &found->second : nullptr;
}

void KeptDocuments::keepFrame (const juce::String& eventId, std::uint64_t order, HttpBytes frame)
{
    // Erasing here keeps an id from holding both a frame and a large text.
    largeTexts.erase (eventId);
    documents[eventId] = { order, std::move (frame) };
}

const KeptDocuments::LargeText& KeptDocuments::keepLargeText (const juce::String& eventId, std::uint64_t order, LargeText text)
{
    // The count runs across all ids, so the first text kept is number 1 and no two texts share a
    // number.
    text.number = ++largeTextCount;
    auto& kept = largeTexts[eventId];
    kept = {}; // the older text goes before the newer one is moved in
    kept = std::move (text);
    documents[eventId] = { order, nullptr };
    return kept;
}

void KeptDocuments::keptAgain (const juce::String& eventId, std::uint64_t order)
{
    documents[eventId] = { order, nullptr };
}

std::vector<KeptDocuments::Document> KeptDocuments::inOrder() const
{
    std::vector<Document> all;

    for (const auto& [eventId, kept] : documents)
    {
        const auto large = largeTexts.find (eventId);

        if (kept.frame == nullptr && large == largeTexts.end())
            continue;

        all.push_back ({ kept.order, eventId, kept.frame, kept.frame == nullptr ? &large->second : nullptr });
    }

    // The maps are ordered by id, so emit order is restored here.
    std::sort (all.begin(), all.end(), [] (const auto& a, const auto& b) { return a.order < b.order; });
    return all;
}

std::size_t KeptDocuments::getLargeTextBytes() const
{
    std::size_t bytes = 0;

    for (const auto& [eventId, text] : largeTexts)
        bytes += text.size;

    return bytes;
}
