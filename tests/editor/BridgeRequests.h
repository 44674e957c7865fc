#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <string>

// Plain requests to a page bridge as its page makes them, for tests that hold
// only the bridge's root address (an editor's browser). Each request runs on
// a thread of its own while the calling (message) thread keeps dispatching,
// since the bridge answers some of them there.
namespace veltrix::test
{
// The body of a GET of the document below the root, or "" on failure.
std::string fetchBelowRoot (const juce::String& root, const juce::String& relative);

// Posts one page message (JSON text) for the client; answers the status code,
// or -1 on failure. The Origin is the root's, as the page's own posts carry.
int postPageMessage (const juce::String& root, const std::string& clientId, const std::string& body);

// The message that calls a native function by name with the arguments
// (a JSON array) and the promise id the answer will carry.
std::string nativeCallMessage (const std::string& name, const std::string& argumentsJson, int promiseId);

// The settings object a bootstrap script carries (its root, initialisation
// data and message event ids), or a discarded value when it holds none.
nlohmann::json bootstrapConfigOf (const std::string& bootstrapScript);

// The function names a bootstrap script hands the page, in its order.
juce::StringArray bootstrapFunctionNames (const std::string& bootstrapScript);
} // namespace veltrix::test
