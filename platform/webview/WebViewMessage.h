#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

// The messages between a web view host program and the process that embeds its
// view: one JSON object per line over a stream socket. Both sides use this file.
//
// To the host program ("command"):
//     {"command":"load","url":U}              navigate to U
//     {"command":"size","width":W,"height":H}  the view's size in pixels
//     {"command":"focus"}                     give the page the keyboard focus
//     {"command":"decision","id":N,"allow":B} answer to navigation report N
//     {"command":"back"} / "forward" / "reload" / "stop"
// From the host program ("report"):
//     {"report":"plug","window":X}            the X window to embed (a GtkPlug)
//     {"report":"navigation","id":N,"url":U}  may the page go to U? (held until answered)
//     {"report":"loaded","url":U}             a page finished loading
//     {"report":"loadFailed","error":E}
//     {"report":"newWindow","url":U}          the page asked for a new window (refused)
//     {"report":"closeRequest"}               the page asked to close its window
//
// Lines longer than webViewMessageLimit, or that are not JSON objects, end the
// conversation: neither side trusts the rest of such a stream.
constexpr std::size_t webViewMessageLimit = 1 << 20;

// The line that carries the message.
std::string encodeWebViewMessage (const nlohmann::json& message);

// Writes a line whole to the stream socket, however the kernel splits the
// writes and whatever signals interrupt them. False when the socket fails or
// the other side is gone (which raises no SIGPIPE). Blocks while the other
// side reads nothing and the socket's buffer is full.
bool sendWebViewLine (int socket, const std::string& line);

// Cuts a byte stream into messages.
class WebViewMessageReader
{
public:
    // Adds bytes and hands every complete message to handle (a callable taking
    // const nlohmann::json&). False once the stream broke the rules above.
    template <typename Handler>
    bool append (const char* data, std::size_t size, Handler&& handle)
    {
        if (broken)
            return false;

        pending.append (data, size);
        std::size_t start = 0;

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n', start))
        {
            auto message = parse (pending.data() + start, end - start);
            start = end + 1;

            if (! message.is_object())
                return fail();

            handle (message);
        }

        pending.erase (0, start);
        return pending.size() <= webViewMessageLimit || fail();
    }

private:
    static nlohmann::json parse (const char* text, std::size_t size);
    bool fail() { broken = true; pending.clear(); return false; }

    std::string pending;
    bool broken = false;
};
