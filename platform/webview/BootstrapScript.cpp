#include "platform/webview/BootstrapScript.h"

#include "platform/webview/VarJsonWriter.h"

#include "platform/webview/BootstrapScriptSource.h"

#include <string_view>

namespace
{
constexpr std::string_view configMarker = "__BRIDGE_CONFIG__";
} // namespace

std::string makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData,
                                 const juce::StringArray& messageEventIds)
{
    const std::string_view source (bootstrapScriptSource);
    const auto marker = source.find (configMarker);
    jassert (marker != std::string_view::npos);

    std::string script (source.substr (0, marker));
    script += "{\"root\":";
    appendJsonString (script, rootPath);
    script += ",\"initialisationData\":{";

    for (std::size_t i = 0; i < initialisationData.size(); ++i)
    {
        if (i > 0)
            script += ',';

        appendJsonString (script, initialisationData[i].first);
        script += ':';
        appendJsonText (script, juce::var (initialisationData[i].second));
    }

    script += "},\"messageEventIds\":[";

    for (int i = 0; i < messageEventIds.size(); ++i)
    {
        if (i > 0)
            script += ',';

        appendJsonString (script, messageEventIds[i]);
    }

    script += "]}";
    script += source.substr (marker + configMarker.size());
    return script;
}
