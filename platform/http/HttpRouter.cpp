/*
 * Routes a request in three steps: the guard may refuse it first; otherwise the first route with
 * the same method and a regular expression matching the whole path runs its handler, with the
 * match groups copied into the request, and a HEAD falls back to the GET routes. When nothing
 * runs, every route is tried against the path to list the methods that would have matched, giving
 * 404 when that list is empty and 405 otherwise.
 */
#include "platform/http/HttpRouter.h"

#include <algorithm>

void HttpRouter::add (std::string method, const std::string& pathPattern, Handler handler)
{
    // The pattern is compiled once here, so a malformed one throws when the route is added, not on
    // a request.
    routes.push_back ({ std::move (method), std::regex (pathPattern, std::regex::ECMAScript), std::move (handler) });
}

const HttpRouter::Route* HttpRouter::find (const HttpRequest& request, const std::string& method,
                                           std::smatch& match) const
{
    for (const auto& route : routes)
        if (route.method == method && std::regex_match (request.path, match, route.pattern))
            return &route;

    return nullptr;
}

bool HttpRouter::admits (const HttpRequest& request, HttpResponse& response) const
{
    return ! guard || guard (request, response);
}

bool HttpRouter::dispatch (HttpRequest& request, HttpResponse& response) const
{
    if (! admits (request, response))
        return false;

    std::smatch match;
    const auto* route = find (request, request.method, match);

    if (route == nullptr && request.method == "HEAD")
        route = find (request, "GET", match);

    if (route != nullptr)
    {
        // Group 0 is the whole path; the handler's own groups follow from 1.
        request.pathMatch.assign (match.begin(), match.end());
        route->handler (request, response);
        return true;
    }

    std::vector<std::string> methods;

    // Each method appears once, in the order its first route was added: routes "GET ^/a$", "POST
    // ^/a$" and "GET ^/a$" give "GET, POST".
    for (const auto& r : routes)
        if (std::find (methods.begin(), methods.end(), r.method) == methods.end()
            && std::regex_match (request.path, r.pattern))
            methods.push_back (r.method);

    std::string allowed;

    for (const auto& m : methods)
        allowed += (allowed.empty() ? "" : ", ") + m;

    if (allowed.empty())
    {
        response.setStatus (404);
        response.setBody ("Not Found", "text/plain; charset=utf-8");
        return true;
    }

    response.setStatus (405);
    response.setHeader ("Allow", allowed);
    response.setBody ("Method Not Allowed", "text/plain; charset=utf-8");
    return true;
}
