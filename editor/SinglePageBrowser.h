#pragma once

#include "platform/webview/BridgedWebBrowser.h"

// The address of a development server for the page on this machine.
extern const juce::String devServerAddress;

// The editor's browser: it only ever shows the embedded page (or the page of a
// development server on this machine); any other navigation is refused.
struct SinglePageBrowser : BridgedWebBrowser
{
    explicit SinglePageBrowser (const Options& options) : BridgedWebBrowser (options) {}

    bool pageAboutToLoad (const juce::String& newURL) override;
};
