/*
 * Builds the bootstrap script by putting a JSON config object in place of the marker in the
 * script's source. The object holds the root path, the initialisation data, the positions of
 * deferred and missing values, and the message event ids. String values of at least deferFrom
 * UTF-8 bytes are written as null, and their text is returned in deferredTexts instead.
 */
#include "platform/webview/BootstrapScript.h"

#include "platform/webview/VarJsonWriter.h"

#include "platform/webview/BootstrapScriptSource.h"

#include "platform/webview/PageBridgeContract.h"

#include <string_view>

namespace
{
constexpr std::string_view configMarker = "__BRIDGE_CONFIG__";
} // namespace

namespace
{
namespace Config = PageBridgeContract::Config;

// A member's name and the colon after it.
void appendKey (std::string& out, const char* key)
{
    appendJsonString (out, key);
    out += ':';
}

// Writes each pair as a two-element array, so {("a", 2)} gives [["a",2]], and an empty list gives
// [].
void appendPositions (std::string& out, const std::vector<InitialisationPosition>& positions)
{
    out += '[';

    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        out += i > 0 ? ",[" : "[";
        appendJsonString (out, positions[i].first);
        out += ',' + std::to_string (positions[i].second) + ']';
    }

    out += ']';
}
} // namespace

BootstrapScript makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData,
                                     const juce::StringArray& messageEventIds, std::size_t deferFrom,
                                     const std::vector<InitialisationPosition>& missing)
{
    const std::string_view source (bootstrapScriptSource);
    const auto marker = source.find (configMarker);
    jassert (marker != std::string_view::npos);

    BootstrapScript made;
    std::vector<InitialisationPosition> deferred;
    auto& script = made.script;
    script = source.substr (0, marker);
    script += '{';
    appendKey (script, Config::root);
    appendJsonString (script, rootPath);
    script += ',';
    appendKey (script, Config::initialisationData);
    script += '{';

    for (std::size_t i = 0; i < initialisationData.size(); ++i)
    {
        const auto& [key, values] = initialisationData[i];

        if (i > 0)
            script += ',';

        appendJsonString (script, key);
        script += ":[";

        for (int v = 0; v < values.size(); ++v)
        {
            if (v > 0)
                script += ',';

            // The threshold is inclusive: with deferFrom at 0, every string value is deferred,
            // even an empty one.
            if (values[v].isString() && values[v].toString().getNumBytesAsUTF8() >= deferFrom)
            {
                made.deferredTexts.push_back (values[v].toString());
                script += "null";
                // Positions are pushed in the same order as deferredTexts, so the nth deferred
                // position belongs to the nth text.
                deferred.emplace_back (key, v);
                continue;
            }

            appendJsonText (script, values[v]);
        }

        script += ']';
    }

    script += "},";
    appendKey (script, Config::deferredInitialisationData);
    appendPositions (script, deferred);
    script += ',';
    appendKey (script, Config::missingInitialisationData);
    appendPositions (script, missing);
    script += ',';
    appendKey (script, Config::messageEventIds);
    script += '[';

    for (int i = 0; i < messageEventIds.size(); ++i)
    {
        if (i > 0)
            script += ',';

        appendJsonString (script, messageEventIds[i]);
    }

    script += "]}";
    // Copying from past the marker's end drops the marker itself, so only the config object stands
    // where it was.
    script += source.substr (marker + configMarker.size());
    return made;
}
