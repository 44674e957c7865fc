#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace veltrix::test
{
// Each toast as "<type>: <message>", in order.
inline std::vector<std::string> messagesOf (const std::vector<nlohmann::json>& toasts)
{
    std::vector<std::string> messages;
    for (const auto& t : toasts)
        messages.push_back (t.at ("type").get<std::string>() + ": " + t.at ("message").get<std::string>());
    return messages;
}
} // namespace veltrix::test
