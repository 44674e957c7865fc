#include "platform/webview/BootstrapScript.h"

#include "platform/webview/VarJsonWriter.h"

#include "platform/webview/BootstrapScriptSource.h"

#include <string_view>

namespace
{
constexpr std::string_view configMarker = "__BRIDGE_CONFIG__";
} // namespace

BootstrapScript makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData,
                                     const juce::StringArray& messageEventIds, std::size_t deferFrom)
{
    const std::string_view source (bootstrapScriptSource);
    const auto marker = source.find (configMarker);
    jassert (marker != std::string_view::npos);

    BootstrapScript made;
    std::string deferred;
    auto& script = made.script;
    script = source.substr (0, marker);
    script += "{\"root\":";
    appendJsonString (script, rootPath);
    script += ",\"initialisationData\":{";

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

            if (values[v].isString() && values[v].toString().getNumBytesAsUTF8() >= deferFrom)
            {
                made.deferredTexts.push_back (values[v].toString().toStdString());
                script += "null";
                deferred += deferred.empty() ? "[" : ",[";
                appendJsonString (deferred, key);
                deferred += ',' + std::to_string (v) + ']';
                continue;
            }

            appendJsonText (script, values[v]);
        }

        script += ']';
    }

    script += "},\"deferredInitialisationData\":[" + deferred;
    script += "],\"messageEventIds\":[";

    for (int i = 0; i < messageEventIds.size(); ++i)
    {
        if (i > 0)
            script += ',';

        appendJsonString (script, messageEventIds[i]);
    }

    script += "]}";
    script += source.substr (marker + configMarker.size());
    return made;
}
