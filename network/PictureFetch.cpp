/*
 * Fetches a picture's bytes over http or https, or reads them whole from a local file, both capped
 * at maxPictureBodyBytes; either one returns nothing instead of throwing when memory for the bytes
 * cannot be allocated.
 */
#include "network/PictureFetch.h"

#include "platform/files/CloseOnExecFile.h"
#include "platform/net/HttpFetch.h"
#include "network/TransferLimits.h"

namespace
{
constexpr int pictureFetchMaxRedirects = 5;
}

std::optional<MappedBlock> fetchPictureBytes (const juce::URL& url, const juce::StringPairArray& headers,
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
        // An answer with any status counts; only getting no answer at all (dead link, limit
        // passed, stop asked) gives nothing.
        if (! result.wasAnswered())
            return std::nullopt;
        return MappedBlock::copyOf (result.body.data(), result.body.size());
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

std::optional<MappedBlock> readPictureFile (const juce::File& file)
{
    try
    {
        veltrix::WholeFileRead how;
        how.maxBytes = maxPictureBodyBytes;
        MappedBlock bytes;
        if (! veltrix::readWholeFile (file, bytes, how))
            return std::nullopt;
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}
