#pragma once

#include <juce_core/juce_core.h>

// Value types of one web-service call. A request is always a copy of the
// processor's request template with its method, address and body filled in.

struct WebResponse
{
    juce::String errorText;
    juce::StringPairArray headers;
    juce::var json;
    juce::String body;
    int statusCode = 0;
};

struct WebRequest
{
    WebResponse response;
    juce::StringPairArray headers;   // first-set order kept
    juce::String method;
    juce::String urlText;
    juce::DynamicObject jsonBody;

    WebRequest() = default;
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
