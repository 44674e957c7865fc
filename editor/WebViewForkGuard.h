#pragma once

// Makes the start of JUCE 7's Linux web view safe from WebKit's own allocator.
//
// Inside a plug-in (or any program that is not a JUCE application) JUCE 7
// starts the web view's GTK side by forking this process and running WebKit
// in the child without exec. A fork copies every lock as it stands but only
// the forking thread. WebKit's allocator runs a scavenger thread in this
// process once its library is loaded; a child forked while that thread holds
// the allocator's heap lock spins on it for ever, and the browser's
// constructor, waiting on the message thread for the child's window, never
// returns.
//
// Building a guard before the browser loads the library and suspends the
// scavenger for the rest of the process's life (suspending waits for a
// running scavenger thread to end, which takes seconds, so it is done once,
// normally before the thread ever started). This process runs no WebKit code
// of its own, so nothing here needs the scavenger; the children inherit the
// suspension. Without the library (no WebKit here) the guard does nothing.
class WebViewForkGuard
{
public:
    WebViewForkGuard();

    WebViewForkGuard (const WebViewForkGuard&) = delete;
    WebViewForkGuard& operator= (const WebViewForkGuard&) = delete;
};
