#include "network/WebClient.h"

#include "core/JsonNesting.h"
#include "core/Utf8Validation.h"
#include "network/JsonBodyText.h"
#include "network/WebServiceAddress.h"

namespace
{
// What the framework documents as its default connection time-out. On this
// platform the stream passes 0 to libcurl as "no time-out at all", so a
// stalled server would hold the sync pool's thread for ever; the default is
// therefore given explicitly.
constexpr int connectionTimeoutMs = 30000;
constexpr int maxRedirects = 5;
constexpr int maxAnswerJsonDepth = 512;

// libcurl drops a header line whose value is empty ("Name: "); its own form for
// a header sent with an empty value is "Name;".
juce::String withEmptyValuesKept (const juce::String& headerLines)
{
    juce::String result;
    for (const auto& line : juce::StringArray::fromLines (headerLines))
    {
        if (line.isEmpty())
            continue;
        if (line.endsWith (": ") && line.indexOf (": ") == line.length() - 2)
            result << line.dropLastCharacters (2) << ";\n";
        else
            result << line << "\n";
    }
    return result;
}

// The answer's bytes as text. Bytes that are not well-formed UTF-8 are each
// replaced by U+FFFD, so the framework's string code never walks a cut-short
// sequence.
juce::String decodeAnswerText (const std::string& bytes)
{
    if (isValidUtf8 (bytes.data(), bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    std::string cleaned;
    cleaned.reserve (bytes.size());
    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto lead = static_cast<unsigned char> (bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;

        if (length > 0 && i + length <= bytes.size() && isValidUtf8 (bytes.data() + i, length))
        {
            cleaned.append (bytes, i, length);
            i += length;
        }
        else
        {
            cleaned += "\xef\xbf\xbd";
            ++i;
        }
    }
    return juce::String::fromUTF8 (cleaned.data(), (int) cleaned.size());
}

void markUnanswered (WebResponse& response)
{
    response.statusCode = 0;
    response.headers.clear();
    response.errorText = webRequestFailedText;
}
} // namespace

juce::String makeHeaderLines (juce::StringPairArray headers)
{
    juce::String lines;
    const auto& keys = headers.getAllKeys();
    const auto& values = headers.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        lines << keys[i] << ": " << values[i] << "\n";
    return lines;
}

WebResponse sendRequest (WebRequest& request)
{
    auto& response = request.response;

    try
    {
        auto url = juce::URL::createWithoutParsing (request.urlText);
        auto handling = juce::URL::ParameterHandling::inAddress;

        if (! request.jsonBody.getProperties().isEmpty())
        {
            const auto text = makeJsonBodyText (request.jsonBody);
            url = url.withPOSTData (juce::MemoryBlock (text.data(), text.size()));
            handling = juce::URL::ParameterHandling::inPostData;
        }

        auto headers = request.headers;
        if (! isWebServiceAddress (request.urlText))
            headers.remove ("Authorization");

        // A line break inside a header (a token pasted with one, say) would
        // start header lines of its own: such a header is not sent.
        for (int i = headers.size(); --i >= 0;)
            if (headers.getAllKeys()[i].containsAnyOf ("\r\n") || headers.getAllValues()[i].containsAnyOf ("\r\n"))
                headers.remove (i);

        response.statusCode = 0;
        const auto options = juce::URL::InputStreamOptions (handling)
                                 .withExtraHeaders (withEmptyValuesKept (makeHeaderLines (headers)))
                                 .withConnectionTimeoutMs (connectionTimeoutMs)
                                 .withResponseHeaders (&response.headers)
                                 .withStatusCode (&response.statusCode)
                                 .withNumRedirectsToFollow (maxRedirects)
                                 .withHttpRequestCmd (request.method);

        auto stream = url.createInputStream (options);
        if (response.statusCode < 0)
            response.statusCode = 0;

        if (stream == nullptr)
        {
            response.errorText = webRequestFailedText;
            return response;
        }

        if (stream->getTotalLength() > (juce::int64) maxWebAnswerBytes)
        {
            markUnanswered (response);
            return response;
        }

        std::string bytes;
        std::vector<char> buffer (1024 * 1024);
        for (;;)
        {
            const int read = stream->read (buffer.data(), (int) buffer.size());
            if (read <= 0)
                break;
            if (bytes.size() + (std::size_t) read > maxWebAnswerBytes)
            {
                markUnanswered (response);
                return response;
            }
            bytes.append (buffer.data(), (std::size_t) read);
        }
        stream.reset();

        response.errorText = {};
        response.body = decodeAnswerText (bytes);
        response.json = juce::var();

        if (! jsonNestingWithin (std::string_view (bytes), maxAnswerJsonDepth))
            response.errorText = "JSON nested too deeply";
        else
            response.errorText = juce::JSON::parse (response.body, response.json).getErrorMessage();
    }
    catch (...)
    {
        markUnanswered (response);
    }

    return response;
}
