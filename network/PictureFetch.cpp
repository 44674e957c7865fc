#include "network/PictureFetch.h"

#include "platform/files/CloseOnExecFile.h"
#include "platform/net/HttpFetch.h"
#include "network/TransferLimits.h"

namespace
{
constexpr int pictureFetchMaxRedirects = 5;
}

std::optional<juce::MemoryBlock> fetchPictureBytes (const juce::URL& url, const juce::StringPairArray& headers,
                                                    const std::function<bool()>& shouldStop)
{
    HttpFetchRequest request;   // refuses any scheme but http and https
    request.url = url.toString (true);
    request.headers = headers;
    request.maxRedirects = pictureFetchMaxRedirects;
    applyPictureFetchLimits (request);
    request.maxBodyBytes = maxPictureBodyBytes;

    try
    {
        const auto result = fetchHttp (request, shouldStop);
        if (! result.wasAnswered())
            return std::nullopt;
        return juce::MemoryBlock (result.body.data(), result.body.size());
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

std::optional<juce::MemoryBlock> readPictureFile (const juce::File& file)
{
    try
    {
        juce::MemoryBlock bytes;
        if (! veltrix::readWholeFile (file, bytes, maxPictureBodyBytes))
            return std::nullopt;
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}
