#include "network/WebClient.h"

#include "platform/webview/JsonNesting.h"
#include "platform/webview/VarJsonWriter.h"
#include "platform/imaging/Utf8Validation.h"
#include "network/ForeignJsonDepth.h"
#include "network/TransferLimits.h"
#include "network/WebServiceAddress.h"
#include "platform/net/HttpFetch.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <utility>

namespace
{
constexpr int webRequestMaxRedirects = 5;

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

    if (! jsonNestingWithin (std::string_view (bytes), maxForeignJsonDepth))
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

WebResponse sendRequest (WebRequest& request, const std::function<bool()>& shouldStop)
{
    auto& response = request.response;

    HttpFetchRequest fetch;
    fetch.method = request.method;
    fetch.url = request.urlText;
    fetch.maxRedirects = webRequestMaxRedirects;
    applyWebCallLimits (fetch);
    fetch.maxBodyBytes = maxWebAnswerBytes;

    // A header holding a line break (a token pasted with one, say) is not
    // sent at all: fetchHttp leaves it out.
    fetch.headers = request.headers;
    if (! isWebServiceAddress (request.urlText))
        fetch.headers.remove ("Authorization");

    if (! request.jsonBody.getProperties().isEmpty())
        fetch.body = toJsonText (request.jsonBody, JsonLayout::multiLine);

    try
    {
        auto result = fetchHttp (fetch, shouldStop);
        if (! result.wasAnswered())
        {
            markUnanswered (response);
            return response;
        }

        response.statusCode = result.statusCode;
        response.headers = std::move (result.headers);
        readAnswerText (response, result.body);
    }
    catch (const std::exception&)   // no memory for the answer: as if none came
    {
        markUnanswered (response);
    }
    return response;
}
