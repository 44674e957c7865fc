#include "platform/http/HttpPeerGroup.h"

#include "platform/http/VeltrixAsio.h"

std::string httpPeerGroupOf (const std::string& address)
{
    asio::error_code error;
    const auto parsed = asio::ip::make_address (address, error);

    if (error)
        return address;

    if (parsed.is_v4())
        return parsed.to_string();

    const auto v6 = parsed.to_v6();

    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4 (asio::ip::v4_mapped, v6).to_string();

    auto bytes = v6.to_bytes();

    for (std::size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = 0;

    // The zone of a link-local address is left out: its /64 is the link's.
    return asio::ip::address_v6 (bytes).to_string() + "/64";
}
