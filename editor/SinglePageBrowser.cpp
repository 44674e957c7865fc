/*
 * Lets the browser load only the development server's address or the resource root, compared
 * exactly.
 */
#include "editor/SinglePageBrowser.h"

const juce::String devServerAddress { "http://127.0.0.1:5173/" };

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return newURL == devServerAddress || newURL == getResourceProviderRoot();
}
