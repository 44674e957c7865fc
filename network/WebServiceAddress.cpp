/*
 * Builds every service address from one base: the environment variable when it is set, otherwise
 * the build-time host over HTTPS. The socket, page and API addresses and isWebServiceAddress all
 * use that base, so changing it moves them together.
 */
#include "network/WebServiceAddress.h"

#ifndef VELTRIX_WEB_SERVICE_HOST
 #define VELTRIX_WEB_SERVICE_HOST "api.veltrix.example"
#endif

juce::String makeBaseUrl()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VELTRIX_WEB_SERVICE_BASE", {});
    // Trailing slashes are trimmed so that a path starting with "/" does not double one.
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
    // makeApiUrl ("/projects/") gives the base followed by "/api/v1/projects/".
    return makeWebUrl ("/api/v1" + path);
}

juce::String encodeUrlPathSegment (const juce::String& segment)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char* p = segment.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~')
        {
            encoded += static_cast<char> (c);
        }
        else
        {
            encoded += '%';
            // The high nibble comes first, then the low one: "/" (0x2F) becomes "%2F".
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return juce::String (encoded);
}

bool isWebServiceAddress (const juce::String& urlText)
{
    const auto base = makeBaseUrl();
    if (base.isEmpty() || ! urlText.startsWith (base))
        return false;

    const auto rest = urlText.substring (base.length());
    return rest.isEmpty() || rest.startsWithChar ('/') || rest.startsWithChar ('?') || rest.startsWithChar ('#');
}
