#include "platform/webview/ServerSentEventFrame.h"

#include "platform/webview/VarJsonWriter.h"

#include "BridgeContract.h"

namespace
{
std::string frameStart (const juce::String& eventId, std::uint64_t number)
{
    std::string frame;

    if (number != 0)
        frame += "id: " + std::to_string (number) + "\n";

    frame += "data: ";
    appendJsonString (frame, eventId);
    frame += "\ndata: ";
    return frame;
}

HttpBytes finish (std::string frame)
{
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
    auto frame = frameStart ("__juce__complete", number);
    frame += "{\"promiseId\":";
    frame += std::to_string (promiseId);
    frame += ",\"result\":";
    appendJsonText (frame, result);
    frame += '}';
    return finish (std::move (frame));
}

HttpBytes makeBodyNoticeFrame (const juce::String& eventId, std::uint64_t bodyNumber, bool isText,
                               const std::string& parts)
{
    std::string frame = "data: {\"body\":";
    frame += std::to_string (bodyNumber);
    frame += ",\"event\":";
    appendJsonString (frame, eventId);
    frame += isText ? ",\"text\":true,\"parts\":" : ",\"text\":false,\"parts\":";
    frame += parts;
    frame += '}';
    return finish (std::move (frame));
}

HttpBytes makeSameTextNoticeFrame (const juce::String& eventId, bool isText)
{
    std::string frame = "data: {\"same\":true,\"event\":";
    appendJsonString (frame, eventId);
    frame += isText ? ",\"text\":true}" : ",\"text\":false}";
    return finish (std::move (frame));
}

HttpBytes makeDroppedNoticeFrame (std::uint64_t count)
{
    std::string frame = "data: {";
    appendJsonString (frame, BridgeContract::PageBridge::droppedNotice);
    frame += ':' + std::to_string (count) + '}';
    return finish (std::move (frame));
}

HttpBytes makeLostNoticeFrame()
{
    std::string frame = "data: {";
    appendJsonString (frame, BridgeContract::PageBridge::lostNotice);
    frame += ":true}";
    return finish (std::move (frame));
}
