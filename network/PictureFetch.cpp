#include "network/PictureFetch.h"

#include "core/CloseOnExecFile.h"

namespace
{
constexpr int maxRedirects = 5;
}

bool isHttpAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return scheme == "http" || scheme == "https";
}

std::optional<juce::MemoryBlock> fetchPictureBytes (const juce::URL& url, const juce::String& extraHeaders,
                                                    int connectionTimeoutMs)
{
    if (! isHttpAddress (url))
        return std::nullopt;

    try
    {
        const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                 .withExtraHeaders (extraHeaders)
                                 .withConnectionTimeoutMs (connectionTimeoutMs)
                                 .withNumRedirectsToFollow (maxRedirects)
                                 .withHttpRequestCmd ("GET");

        auto stream = url.createInputStream (options);
        if (stream == nullptr)
            return std::nullopt;

        if (stream->getTotalLength() > (juce::int64) maxPictureBodyBytes)
            return std::nullopt;

        juce::MemoryBlock bytes;
        std::vector<char> buffer (1024 * 1024);
        for (;;)
        {
            const int read = stream->read (buffer.data(), (int) buffer.size());
            if (read <= 0)
                break;
            if (bytes.getSize() + (std::size_t) read > maxPictureBodyBytes)
                return std::nullopt;
            bytes.append (buffer.data(), (std::size_t) read);
        }
        return bytes;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::optional<juce::MemoryBlock> readPictureFile (const juce::File& file)
{
    try
    {
        if (! file.existsAsFile() || file.getSize() > (juce::int64) maxPictureBodyBytes)
            return std::nullopt;

        juce::MemoryBlock bytes;
        if (! veltrix::readWholeFile (file, bytes) || bytes.getSize() > maxPictureBodyBytes)
            return std::nullopt;
        return bytes;
    }
    catch (...)
    {
        return std::nullopt;
    }
}
