#pragma once

// Makes the start of JUCE 7's Linux web view safe from WebKit's own allocator.
//
// Inside a plug-in (or any program that is not a JUCE application) JUCE 7
// starts the web view's GTK side by forking this process and running WebKit
// in the child without exec. A fork copies every lock as it stands but only
// the forking thread. WebKit's allocator runs a scavenger thread in this
// process from the moment its library is loaded; a child forked while that
// thread holds the allocator's heap lock spins on it for ever, and the
// browser's constructor, waiting on the message thread for the child's
// window, never returns.
//
// While a guard lives, the scavenger is suspended: the library is loaded
// first (so its own start-up cannot restart the thread), and suspending waits
// until the scavenger thread has ended. Build the browser while holding one,
// then release it. Without the library (no WebKit here) the guard does nothing.
class WebViewForkGuard
{
public:
    WebViewForkGuard();
    ~WebViewForkGuard();

    // Lets the scavenger run again; the destructor does it when not done before.
    void release();

    WebViewForkGuard (const WebViewForkGuard&) = delete;
    WebViewForkGuard& operator= (const WebViewForkGuard&) = delete;

private:
    void (*resume)() = nullptr;
};
