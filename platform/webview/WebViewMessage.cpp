#include "platform/webview/WebViewMessage.h"

#include <sys/socket.h>

#include <cerrno>

std::string encodeWebViewMessage (const nlohmann::json& message)
{
    // dump() escapes control characters, so the text holds no line break of its own;
    // text that is not UTF-8 is replaced rather than thrown on.
    return message.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool sendWebViewLine (int socket, const std::string& line)
{
    std::size_t done = 0;

    while (done < line.size())
    {
        const auto sent = ::send (socket, line.data() + done, line.size() - done, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return false;

        done += (std::size_t) sent;
    }

    return true;
}

nlohmann::json WebViewMessageReader::parse (const char* text, std::size_t size)
{
    if (size > webViewMessageLimit)
        return nullptr;

    return nlohmann::json::parse (text, text + size, nullptr, false);
}
