/*
 * Each builder writes one Server-Sent Events message into a string and ends it with a blank line,
 * then wraps it as shared, unchanging bytes. Event and completion frames start with frameStart,
 * which writes the optional id line and the event id's data line. Notices are a single data line
 * holding a JSON object whose member names come from the contract, with no id line.
 */
#include "platform/webview/ServerSentEventFrame.h"

#include "platform/webview/VarJsonWriter.h"

#include "platform/webview/PageBridgeContract.h"

namespace
{
namespace Notice = PageBridgeContract::Notice;

// A member's name, its colon, and the comma before it unless it comes first.
void appendMember (std::string& frame, const char* name, bool first = false)
{
    if (! first)
        frame += ',';

    appendJsonString (frame, name);
    frame += ':';
}

std::string frameStart (const juce::String& eventId, std::uint64_t number)
{
    std::string frame;

    // Number 0 writes no id line, so the frame carries no number for the page to acknowledge.
    if (number != 0)
        frame += "id: " + std::to_string (number) + "\n";

    frame += "data: ";
    appendJsonString (frame, eventId);
    // The payload goes on the second data line; the page splits at the first line break, which the
    // JSON text never holds.
    frame += "\ndata: ";
    return frame;
}

HttpBytes finish (std::string frame)
{
    // A blank line ends a Server-Sent Events message.
    frame += "\n\n";
    return std::make_shared<const std::string> (std::move (frame));
}
} // namespace

HttpBytes makeEventFrame (const juce::String& eventId, const juce::var& payload, std::uint64_t number)
{
    auto frame = frameStart (eventId, number);
    appendJsonText (frame, payload);
    return finish (std::move (frame));
}

HttpBytes makeCompletionFrame (std::int64_t promiseId, const juce::var& result, std::uint64_t number)
{
    auto frame = frameStart (PageBridgeContract::Juce::complete, number);
    frame += '{';
    appendMember (frame, PageBridgeContract::Juce::promiseId, true);
    frame += std::to_string (promiseId);
    // This member's name is spelled here, not taken from the contract.
    frame += ",\"result\":";
    appendJsonText (frame, result);
    frame += '}';
    return finish (std::move (frame));
}

HttpBytes makeBodyNoticeFrame (const juce::String& eventId, std::uint64_t bodyNumber, bool isText,
                               const std::string& parts)
{
    // Notices open straight with one data line: no id line and no event id line, so they are never
    // numbered.
    std::string frame = "data: {";
    appendMember (frame, Notice::body, true);
    frame += std::to_string (bodyNumber);
    appendMember (frame, Notice::event);
    appendJsonString (frame, eventId);
    appendMember (frame, Notice::text);
    frame += isText ? "true" : "false";
    appendMember (frame, Notice::parts);
    // The parts are already JSON array text from PageEventPacker and go in unescaped.
    frame += parts;
    frame += '}';
    return finish (std::move (frame));
}

HttpBytes makeSameTextNoticeFrame (const juce::String& eventId, bool isText)
{
    std::string frame = "data: {";
    appendMember (frame, Notice::same, true);
    frame += "true";
    appendMember (frame, Notice::event);
    appendJsonString (frame, eventId);
    appendMember (frame, Notice::text);
    // The closing brace is joined to the boolean text.
    frame += isText ? "true}" : "false}";
    return finish (std::move (frame));
}

HttpBytes makeDroppedNoticeFrame (std::uint64_t count)
{
    std::string frame = "data: {";
    appendMember (frame, Notice::dropped, true);
    // The count is written in plain decimal.
    frame += std::to_string (count) + '}';
    return finish (std::move (frame));
}

HttpBytes makeLostNoticeFrame()
{
    std::string frame = "data: {";
    appendMember (frame, Notice::lost, true);
    frame += "true}";
    return finish (std::move (frame));
}
