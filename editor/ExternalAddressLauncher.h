#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Opens an address the page hands over (the web service's pages, a picture's
// full-size address, a local picture's file) with the system's default
// handler, outside the plug-in. Only web and file addresses go out.
class ExternalAddressLauncher
{
public:
    using Launch = std::function<void (const juce::URL&)>;

    // Whether the address begins with "http://", "https://" or "file://",
    // compared case-sensitively.
    static bool isAllowed (const juce::String& address);

    // Hands an allowed address to the current launch; answers whether it did.
    // Whether the system's handler then succeeds is not known here.
    static bool open (const juce::String& address);

    // The system's default handler: xdg-open with the address as its only
    // argument, started directly (no shell sees the address). Finished
    // launches are reaped at the next launch and at shutdown.
    static void launchWithSystemHandler (const juce::URL& url);

    // Replaces the launch while it exists (tests record instead of launching).
    class ScopedOverride
    {
    public:
        explicit ScopedOverride (Launch replacement);
        ~ScopedOverride();

        ScopedOverride (const ScopedOverride&) = delete;
        ScopedOverride& operator= (const ScopedOverride&) = delete;

    private:
        Launch previous;
    };

private:
    static Launch exchangeLaunch (Launch replacement);
};
