#include "core/DataUrl.h"

std::string stripDataUrlHeader (const std::string& dataUrl)
{
    const auto comma = dataUrl.find (',');

    if (comma == std::string::npos)
        return {};

    return dataUrl.substr (comma + 1);
}
