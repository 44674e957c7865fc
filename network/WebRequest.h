#pragma once

#include <juce_core/juce_core.h>

#include "network/WebResponse.h"

// One web-service call. A request is always a copy of the processor's request
// template with its method, address and body filled in.
struct WebRequest
{
    WebResponse response;
    juce::StringPairArray headers;   // first-set order kept
    juce::String method;
    juce::String urlText;
    juce::DynamicObject jsonBody;    // its properties, in the order set, form the body

    WebRequest() = default;

    // Body properties holding objects are shared with the copy, not duplicated.
    WebRequest (const WebRequest& other)
        : response (other.response), headers (other.headers), method (other.method),
          urlText (other.urlText), jsonBody (other.jsonBody) {}

    WebRequest& operator= (const WebRequest& other)
    {
        if (this != &other)
        {
            response = other.response;
            headers = other.headers;
            method = other.method;
            urlText = other.urlText;
            jsonBody.clear();
            for (const auto& p : const_cast<juce::DynamicObject&> (other.jsonBody).getProperties())
                jsonBody.setProperty (p.name, p.value);
        }
        return *this;
    }

    // Replaces the value of an existing header in place, or appends a new one.
    void setHeader (const juce::String& name, const juce::String& value) { headers.set (name, value); }
};

// A copy of the base with the method "GET" and the given address.
WebRequest makeGetRequest (const WebRequest& base, const juce::String& urlText);

// A copy of the base with the method "POST" and the given address.
WebRequest makePostRequest (const WebRequest& base, const juce::String& urlText);

// Sets one property of the request's JSON body (replacing an earlier value of
// that name) and returns a copy of the changed request.
WebRequest withBodyField (WebRequest& request, const juce::String& name, const juce::var& value);
