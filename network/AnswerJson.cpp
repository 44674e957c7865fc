/*
 * Refuses over-deep text before parsing, then parses without exceptions, so malformed JSON also
 * gives a discarded value.
 */
#include "network/AnswerJson.h"

#include "network/ForeignJsonDepth.h"
#include "platform/webview/JsonNesting.h"

nlohmann::json parseAnswerJson (const juce::String& body)
{
    const auto text = body.toStdString();
    if (! jsonNestingWithin (text, maxForeignJsonDepth))
        return nlohmann::json (nlohmann::json::value_t::discarded);

    return nlohmann::json::parse (text, nullptr, false);
}
