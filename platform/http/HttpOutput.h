#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A segment of response bytes, shared rather than copied on its way to the socket.
using HttpBytes = std::shared_ptr<const std::string>;

// Where one connection's response bytes go: the socket of a live connection,
// or a buffer when the protocol is driven without a network.
class HttpOutput
{
public:
    virtual ~HttpOutput() = default;

    // Queues bytes for the client after everything queued before. onSent, when
    // given, runs once they have been handed to the system. Server thread only.
    virtual void send (std::vector<HttpBytes> segments, std::function<void()> onSent = {}) = 0;

    // Closes the connection once everything queued has been sent. Server thread only.
    virtual void closeAfterSending() = 0;

    // Runs the task on the server thread later, in posting order. Callable from
    // any thread for as long as the output exists.
    virtual void post (std::function<void()> task) = 0;
};
