/*
 * Builds Server-Sent Events frames as shared immutable byte strings. Each frame has two data
 * lines, the event id as a JSON string and then the payload as JSON, ended by a blank line.
 */
#include "editor/ServerSentEventFrame.h"

#include "editor/VarJsonWriter.h"

namespace
{
std::string frameStart (const juce::String& eventId, const juce::var& payload)
{
    std::string frame;

    // One allocation for the common case of a large text payload.
    if (payload.isString())
        frame.reserve (static_cast<std::size_t> (payload.toString().getNumBytesAsUTF8()) + 256);

    frame += "data: ";
    appendJsonString (frame, eventId);
    frame += "\ndata: ";
    return frame;
}

HttpBytes finish (std::string frame)
{
    // The payload JSON never holds a raw newline, since control characters are escaped, so it
    // stays on one data line.
    frame += "\n\n";
    return std::make_shared<const std::string> (std::move (frame));
}
} // namespace

HttpBytes makeEventFrame (const juce::String& eventId, const juce::var& payload)
{
    auto frame = frameStart (eventId, payload);
    appendJsonText (frame, payload);
    return finish (std::move (frame));
}

HttpBytes makeCompletionFrame (std::int64_t promiseId, const juce::var& result)
{
    // A completion is the event __juce__complete, whose payload pairs the promise id with the
    // result.
    auto frame = frameStart ("__juce__complete", result);
    frame += "{\"promiseId\":";
    frame += std::to_string (promiseId);
    frame += ",\"result\":";
    appendJsonText (frame, result);
    frame += '}';
    return finish (std::move (frame));
}
