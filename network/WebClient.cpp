#include "network/WebClient.h"

#include "platform/webview/JsonNesting.h"
#include "platform/imaging/Utf8Validation.h"
#include "network/JsonBodyText.h"
#include "network/WebServiceAddress.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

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

// A parsed answer as the framework's values: objects keep their member order
// as the parser gives it, integers that fit stay integers.
juce::var toVar (const nlohmann::json& value)
{
    switch (value.type())
    {
        case nlohmann::json::value_t::object:
        {
            auto* object = new juce::DynamicObject();
            const juce::var result (object);
            for (const auto& [key, member] : value.items())
            {
                const auto name = juce::String::fromUTF8 (key.data(), (int) key.size());
                if (name.isEmpty())
                    throw std::invalid_argument ("Invalid property name");   // as the framework's parser says
                object->setProperty (name, toVar (member));
            }
            return result;
        }
        case nlohmann::json::value_t::array:
        {
            juce::Array<juce::var> array;
            array.ensureStorageAllocated ((int) value.size());
            for (const auto& element : value)
                array.add (toVar (element));
            return juce::var (array);
        }
        case nlohmann::json::value_t::string:
        {
            const auto& text = value.get_ref<const std::string&>();
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
        {
            const auto n = value.get<std::int64_t>();
            return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? juce::var ((int) n) : juce::var ((juce::int64) n);
        }
        case nlohmann::json::value_t::number_unsigned:
        {
            const auto n = value.get<std::uint64_t>();
            return n <= (std::uint64_t) std::numeric_limits<int>::max() ? juce::var ((int) n)
                 : n <= (std::uint64_t) std::numeric_limits<juce::int64>::max() ? juce::var ((juce::int64) n)
                                                                                 : juce::var ((double) n);
        }
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
        default:
            return {};
    }
}

void markUnanswered (WebResponse& response)
{
    response.statusCode = 0;
    response.headers.clear();
    response.errorText = webRequestFailedText;
}
} // namespace

void readAnswerText (WebResponse& response, const std::string& bytes)
{
    response.errorText = {};
    response.body = decodeAnswerText (bytes);
    response.json = juce::var();

    if (! jsonNestingWithin (std::string_view (bytes), maxAnswerJsonDepth))
    {
        response.errorText = "JSON nested too deeply";
        return;
    }

    // Read as the framework's parser reads (an object or an array; empty text is
    // nothing, without error), but with a parser whose number reading has no
    // overflow: the framework's multiplies digits into a 64-bit integer unchecked.
    const auto text = response.body.toStdString();
    if (text.find_first_not_of (" \t\r\n") == std::string::npos)
        return;

    try
    {
        const auto parsed = nlohmann::json::parse (text);
        if (parsed.is_object() || parsed.is_array())
            response.json = toVar (parsed);
        else
            response.errorText = "Expected '{' or '['";
    }
    catch (const nlohmann::json::exception& e)
    {
        response.errorText = e.what();
    }
    catch (const std::invalid_argument& e)
    {
        response.json = juce::var();
        response.errorText = e.what();
    }
}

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

        readAnswerText (response, bytes);
    }
    catch (...)
    {
        markUnanswered (response);
    }

    return response;
}
