#pragma once

#include "network/WebRequest.h"

// The blocking client every web-service call goes through.

// The error text of a call that got no answer.
inline constexpr const char* webRequestFailedText = "HTTP request failed, check your internet connection";

// Answers larger than this are not read whole; the call counts as unanswered.
inline constexpr std::size_t maxWebAnswerBytes = 64u * 1024u * 1024u;

// One line per header, in order: the name, ": ", the value and "\n"; a header
// with an empty value still gives its line.
juce::String makeHeaderLines (juce::StringPairArray headers);

// Performs the call, fills the request's response and returns a copy of it.
// Blocks until the answer is read or the connection fails; never throws. The
// "Authorization" header is only sent to the web service's own address.
WebResponse sendRequest (WebRequest& request);
