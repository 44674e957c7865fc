/*
 * Holds a web view's settings as small values that are never changed in place: each with... call
 * copies the object, sets one field and returns the copy, so calls chain and the original stays as
 * it was. The nested WinWebView2 set follows the same pattern and is stored whole inside the outer
 * options. Getters only read the fields back; nothing here checks or applies a value.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Options of a WebViewComponent, with the names JUCE's web browser uses. On this
// platform the page always runs in WebKitGTK; the back end, the WebView2
// settings and keeping the page loaded while hidden (a hidden view always keeps
// its page) are kept for code shared with other platforms.
class WebViewOptions
{
public:
    enum class Backend
    {
        // This is what an options object reports until withBackend picks another.
        defaultBackend,
        ie,
        webview2
    };

    class WinWebView2
    {
    public:
        // Each with... call here copies *this, so setting the DLL location on the copy leaves the
        // WinWebView2 it came from unchanged; [[nodiscard]] warns when the returned copy is
        // dropped, since then the call has no effect.
        [[nodiscard]] WinWebView2 withDLLLocation (const juce::File& location) const   { auto c = *this; c.dllLocation = location; return c; }
        [[nodiscard]] WinWebView2 withUserDataFolder (const juce::File& folder) const  { auto c = *this; c.userDataFolder = folder; return c; }
        [[nodiscard]] WinWebView2 withStatusBarDisabled() const                         { auto c = *this; c.disableStatusBar = true; return c; }
        [[nodiscard]] WinWebView2 withBuiltInErrorPageDisabled() const                  { auto c = *this; c.disableBuiltInErrorPage = true; return c; }
        [[nodiscard]] WinWebView2 withBackgroundColour (const juce::Colour& colour) const { auto c = *this; c.backgroundColour = colour; return c; }

        juce::File getDLLLocation() const                     { return dllLocation; }
        juce::File getUserDataFolder() const                  { return userDataFolder; }
        bool getIsStatusBarDisabled() const noexcept          { return disableStatusBar; }
        bool getIsBuiltInErrorPageDisabled() const noexcept   { return disableBuiltInErrorPage; }
        juce::Colour getBackgroundColour() const              { return backgroundColour; }

    private:
        // The Files and the Colour stay default-constructed until a with... call sets them; both
        // flags start false.
        juce::File dllLocation, userDataFolder;
        bool disableStatusBar = false, disableBuiltInErrorPage = false;
        juce::Colour backgroundColour;
    };

    [[nodiscard]] WebViewOptions withBackend (Backend backend) const                   { auto c = *this; c.browserBackend = backend; return c; }
    [[nodiscard]] WebViewOptions withKeepPageLoadedWhenBrowserIsHidden() const          { auto c = *this; c.keepPageLoadedWhenBrowserIsHidden = true; return c; }
    [[nodiscard]] WebViewOptions withUserAgent (juce::String agent) const               { auto c = *this; c.userAgent = std::move (agent); return c; }
    // The given set is stored by value, so later edits to the caller's WinWebView2 do not reach
    // these options.
    [[nodiscard]] WebViewOptions withWinWebView2Options (const WinWebView2& options) const { auto c = *this; c.winWebView2 = options; return c; }

    Backend getBackend() const noexcept                       { return browserBackend; }
    bool keepsPageLoadedWhenBrowserIsHidden() const noexcept  { return keepPageLoadedWhenBrowserIsHidden; }
    juce::String getUserAgent() const                         { return userAgent; }
    // This returns a copy; editing it changes nothing here until it is passed back through
    // withWinWebView2Options.
    WinWebView2 getWinWebView2BackendOptions() const          { return winWebView2; }

private:
    Backend browserBackend = Backend::defaultBackend;
    bool keepPageLoadedWhenBrowserIsHidden = false;
    juce::String userAgent;
    WinWebView2 winWebView2;
};
