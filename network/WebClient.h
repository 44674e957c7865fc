#pragma once

#include "network/WebRequest.h"

#include <functional>
#include <string>

// The blocking client every web-service call goes through.

// The error text of a call that got no answer.
inline constexpr const char* webRequestFailedText = "HTTP request failed, check your internet connection";

// Answers larger than this are not read whole; the call counts as unanswered.
inline constexpr std::size_t maxWebAnswerBytes = 64u * 1024u * 1024u;

// One line per header, in order: the name, ": ", the value and "\n"; a header
// with an empty value still gives its line.
juce::String makeHeaderLines (juce::StringPairArray headers);

// Takes an answer's bytes into the response: the text (bytes that are not
// well-formed UTF-8 each replaced by U+FFFD) and, unless it nests deeper than
// any answer of the service, its JSON reading as the framework's values.
void readAnswerText (WebResponse& response, const std::string& bytes);

// Performs the call, fills the request's response and returns a copy of it.
// Blocks until the answer is read, the connection fails, a limit of
// network/TransferLimits.h passes (no connection, a stall, the overall limit)
// or `shouldStop` answers true (checked many times a second); never throws. A call that got no whole answer, for whatever reason, has status 0
// and webRequestFailedText. The "Authorization" header is only sent to the web
// service's own address.
WebResponse sendRequest (WebRequest& request, const std::function<bool()>& shouldStop = {});
