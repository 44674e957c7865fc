#include "network/AnswerJson.h"

#include "platform/webview/JsonNesting.h"

namespace
{
constexpr int maxAnswerDepth = 512;
}

nlohmann::json parseAnswerJson (const juce::String& body)
{
    const auto text = body.toStdString();
    if (! jsonNestingWithin (text, maxAnswerDepth))
        return nlohmann::json (nlohmann::json::value_t::discarded);

    return nlohmann::json::parse (text, nullptr, false);
}
