#pragma once

#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

// The route table: a request goes to the first route, in the order added,
// whose method equals the request's and whose regular expression matches the
// request's whole path (not its query). A path that no route matches gets
// 404; a path that matches only routes of other methods gets 405 with an Allow
// field. A HEAD request uses the GET route when no HEAD route matches.
//
// A guard, when set, sees every request before any route is looked for: it
// checks what holds for all of them (the Host field, a secret path prefix)
// and either refuses the request itself or lets routing go on.
class HttpRouter
{
public:
    using Handler = std::function<void (const HttpRequest&, HttpResponse&)>;

    // Answers true to let routing go on, or false once it has refused the
    // request (its status and body set in the response). Header fields it sets
    // stay on whatever answer follows. It runs on the server's thread and may
    // throw as a handler may.
    using Guard = std::function<bool (const HttpRequest&, HttpResponse&)>;

    // The pattern is an ECMAScript regular expression; a malformed one throws
    // std::regex_error here.
    void add (std::string method, const std::string& pathPattern, Handler handler);

    // Finds the route for the request, fills request.pathMatch and runs the
    // handler; answers 404/405 itself. Exceptions from the handler propagate.
    // Returns false when the guard refused the request, true otherwise.
    bool dispatch (HttpRequest& request, HttpResponse& response) const;

    // Runs only the guard (true when there is none): lets a server refuse a
    // request as soon as its header is complete, before its body arrives.
    bool admits (const HttpRequest& request, HttpResponse& response) const;

    void setGuard (Guard newGuard) { guard = std::move (newGuard); }

    bool hasGuard() const { return static_cast<bool> (guard); }

    bool empty() const { return routes.empty(); }

private:
    struct Route
    {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    const Route* find (const HttpRequest& request, const std::string& method, std::smatch& match) const;

    std::vector<Route> routes;
    Guard guard;
};
