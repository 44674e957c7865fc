#include "network/WebServiceAddress.h"

#ifndef VELTRIX_WEB_SERVICE_HOST
 #define VELTRIX_WEB_SERVICE_HOST "api.veltrix.example"
#endif

juce::String makeBaseUrl()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VELTRIX_WEB_SERVICE_BASE", {});
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment.trimCharactersAtEnd ("/");

    return juce::String ("https://") + VELTRIX_WEB_SERVICE_HOST;
}

juce::String makeSocketUrl()
{
    const auto base = makeBaseUrl();
    const auto scheme = base.upToFirstOccurrenceOf ("://", false, false);
    const auto rest = base.fromFirstOccurrenceOf ("://", false, false);
    return (scheme == "http" ? "ws://" : "wss://") + rest + "/socket";
}

juce::String makeWebUrl (const std::string& path)
{
    return makeBaseUrl() + juce::String::fromUTF8 (path.data(), (int) path.size());
}

juce::String makeApiUrl (const std::string& path)
{
    return makeWebUrl ("/api/v1" + path);
}
