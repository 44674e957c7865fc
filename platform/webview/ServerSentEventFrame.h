#pragma once

#include "platform/http/HttpOutput.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// Server-Sent Events messages for the page bridge's event stream. An event
// message has two data lines: the event id as a JSON string, then the payload as JSON
// text (neither holds a line break: the JSON writer escapes them). The page
// splits the message's data at its first line break. A frame is built once and
// then shared, uncopied, by every stream that carries it.
//
// A message the bridge keeps until the page has handled it (see KeptMessages)
// carries its number as the message's id ("id: N", before its data lines);
// number 0 writes none.
HttpBytes makeEventFrame (const juce::String& eventId, const juce::var& payload, std::uint64_t number = 0);

// The "__juce__complete" event that resolves the page's promise: the payload is
// {"promiseId": promiseId, "result": result}.
HttpBytes makeCompletionFrame (std::int64_t promiseId, const juce::var& result, std::uint64_t number = 0);

// A notice that messages kept for the page were dropped before it could take
// them: one data line holding {"<dropped>": count}.
HttpBytes makeDroppedNoticeFrame (std::uint64_t count);

// A notice to a page that comes back on a new stream after the bridge forgot
// it: one data line holding {"<lost>": true}. Answers to its earlier calls
// will not come.
HttpBytes makeLostNoticeFrame();

// A notice of a large event whose body the page fetches: one data line holding
// {"body": bodyNumber, "event": eventId, "text": isText, "parts": parts}, where
// parts is the JSON array PageEventPacker made and isText says whether the
// rebuilt text is the payload itself (a string) rather than its JSON text.
HttpBytes makeBodyNoticeFrame (const juce::String& eventId, std::uint64_t bodyNumber, bool isText,
                               const std::string& parts);

// A notice that a large event's text is the very text this page was sent last
// for that event id: one data line holding {"same": true, "event": eventId,
// "text": isText}. The page hands its listeners that text again.
HttpBytes makeSameTextNoticeFrame (const juce::String& eventId, bool isText);
