#pragma once

#include "platform/http/HttpHeaders.h"

#include <cstdint>
#include <string>
#include <vector>

// One complete HTTP request as a route handler sees it.
struct HttpRequest
{
    std::string method;        // as sent, e.g. "POST"
    std::string target;        // the request target as sent, e.g. "/picture?x=1"
    std::string path;          // the target's path, not percent-decoded
    std::string query;         // the text after '?', not decoded; empty when none
    int httpMajor = 1;
    int httpMinor = 1;
    HttpHeaders headers;
    std::string body;          // the whole body, chunked transfer coding removed

    std::string remoteAddress; // the peer's IP address as text ("" when unknown)
    std::uint16_t remotePort = 0;

    // The route's regular expression match on the path: [0] is the whole path,
    // then one entry per capture group.
    std::vector<std::string> pathMatch;

    const std::string* header (std::string_view name) const { return headers.find (name); }
};
