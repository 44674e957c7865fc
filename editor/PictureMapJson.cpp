#include "editor/PictureMapJson.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
bool isPlainText (const char* p, std::size_t length)
{
    // Data URLs are ASCII without quotes, backslashes or control characters:
    // they go into the JSON text as they are.
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) p[i];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// One data URL as a JSON string literal, quotes included; empty when it can
// be copied straight between quotes (a data URL held as bytes always can: its
// text is the prefix and Base64).
std::string quoted (const HeldDataUrl& url)
{
    if (url.isHeldAsBytes())
        return {};
    const auto s = url.toString();
    const auto* raw = s.toRawUTF8();
    const auto length = s.getNumBytesAsUTF8();
    if (isPlainText (raw, length))
        return {};   // the caller copies it straight between quotes
    return nlohmann::json (std::string (raw, length)).dump();
}
} // namespace

juce::String PictureMapJson::write (const Pictures& pictures)
{
    if (pictures.empty())
        return "{}";

    // Ids and unusual data URLs are written as JSON literals first; plain data
    // URLs are copied once, straight into the text's own storage.
    struct Member
    {
        std::string id;
        std::string escapedUrl;   // empty: the URL is plain and copied as it is
        const HeldDataUrl* url;
    };
    std::vector<Member> members;
    members.reserve (pictures.size());

    std::size_t length = 1;
    for (const auto& [id, url] : pictures)
    {
        auto& m = members.emplace_back (Member { nlohmann::json (id.toStdString()).dump(),
                                                 quoted (url), &url });
        length += m.id.size() + 1 + (m.escapedUrl.empty() ? url.getTextLength() + 2 : m.escapedUrl.size()) + 1;
    }

    juce::String text;
    text.preallocateBytes (length + 1);
    auto* out = const_cast<char*> (text.getCharPointer().getAddress());   // the only reference to this storage
    const auto put = [&out] (const char* bytes, std::size_t size)
    {
        std::memcpy (out, bytes, size);
        out += size;
    };

    *out++ = '{';
    bool first = true;
    for (const auto& m : members)
    {
        if (! first)
            *out++ = ',';
        first = false;
        put (m.id.data(), m.id.size());
        *out++ = ':';
        if (m.escapedUrl.empty())
        {
            *out++ = '"';
            m.url->writeTextInto (out);
            out += m.url->getTextLength();
            *out++ = '"';
        }
        else
        {
            put (m.escapedUrl.data(), m.escapedUrl.size());
        }
    }
    *out++ = '}';
    *out = 0;
    return text;
}

bool PictureMapJson::sameDataUrls (const Pictures& a, const Pictures& b)
{
    if (a.size() != b.size())
        return false;

    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    {
        if (i->first != j->first)
            return false;
        if (i->second != j->second)
            return false;
    }
    return true;
}

juce::String PictureMapJson::textOf (Pictures pictures)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! written || ! sameDataUrls (pictures, source))
    {
        auto fresh = write (pictures);
        source = std::move (pictures);
        text = std::move (fresh);
        written = true;
    }
    return text;
}
