/*
 * Each builder copies the base and sets one thing; withBodyField changes the given request in
 * place, so its returned copy can be ignored, as the edits do.
 */
#include "network/WebRequest.h"

WebRequest makeGetRequest (const WebRequest& base, const juce::String& urlText)
{
    WebRequest request (base);
    request.method = "GET";
    request.urlText = urlText;
    return request;
}

WebRequest makePostRequest (const WebRequest& base, const juce::String& urlText)
{
    WebRequest request (base);
    request.method = "POST";
    request.urlText = urlText;
    return request;
}

WebRequest withBodyField (WebRequest& request, const juce::String& name, const juce::var& value)
{
    request.jsonBody.setProperty (name, value);
    return request;
}
