#pragma once

#include <sys/types.h>

#include <set>

// What JUCE 7's Linux web view starts for one browser, found by looking at
// the process before and after the browser is built: the child process that
// runs WebKit, the "Webview" thread that relays the child's reports to the
// message thread, and the write end of the pipe that tells that thread to
// stop.
//
// JUCE's browser destructor waits on the message thread for the relay thread
// to end, while that thread may be waiting for the message thread to take a
// report: the two then wait for each other for ever. Knowing the three lets
// the browser be taken down in an order that cannot block: stop the child,
// tell the thread to stop, let the message loop run until the thread has
// ended, resume the child, and only then destroy the browser.
class WebViewProcessWatch
{
public:
    WebViewProcessWatch();                     // just before the browser is built
    void browserBuilt();                       // just after

    // Stops the child and tells the relay thread to end. False when the
    // browser's child or thread were not found.
    bool beginShutdown();

    // Whether the relay thread has ended (true when none was found).
    bool relayThreadHasEnded() const;

    // Lets the stopped child run again, so it can take JUCE's quit message.
    void resumeChild();

private:
    std::set<int> childrenBefore, threadsBefore, descriptorsBefore;
    pid_t child = 0, relayThread = 0;
    int stopPipe = -1;
    bool childStopped = false;
};
