#include "platform/webview/WebViewMessage.h"

std::string encodeWebViewMessage (const nlohmann::json& message)
{
    // dump() escapes control characters, so the text holds no line break of its own;
    // text that is not UTF-8 is replaced rather than thrown on.
    return message.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json WebViewMessageReader::parse (const char* text, std::size_t size)
{
    if (size > webViewMessageLimit)
        return nullptr;

    return nlohmann::json::parse (text, text + size, nullptr, false);
}
