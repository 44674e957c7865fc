#include "editor/ExternalAddressLauncher.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
std::mutex launchLock;

ExternalAddressLauncher::Launch& currentLaunch()
{
    static ExternalAddressLauncher::Launch launch = ExternalAddressLauncher::launchWithSystemHandler;
    return launch;
}

// The handlers started so far that may still run. A finished one is reaped
// (waited for) when the next one starts, so none is left as a zombie for
// long; whatever is left goes when JUCE shuts down.
struct RunningHandlers : juce::DeletedAtShutdown
{
    ~RunningHandlers() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        processes.clear();
        clearSingletonInstance();
    }

    void start (const juce::StringArray& command)
    {
        const std::lock_guard<std::mutex> guard (lock);
        processes.erase (std::remove_if (processes.begin(), processes.end(),
                                         [] (const auto& process) { return ! process->isRunning(); }),
                         processes.end());

        auto process = std::make_unique<juce::ChildProcess>();
        if (process->start (command, 0))
            processes.push_back (std::move (process));
    }

    std::mutex lock;
    std::vector<std::unique_ptr<juce::ChildProcess>> processes;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RunningHandlers)
};
JUCE_IMPLEMENT_SINGLETON (RunningHandlers)
} // namespace

bool ExternalAddressLauncher::isAllowed (const juce::String& address)
{
    for (const auto* prefix : { "http://", "https://", "file://" })
        if (address.startsWith (prefix))
            return true;

    return false;
}

bool ExternalAddressLauncher::open (const juce::String& address)
{
    if (! isAllowed (address))
        return false;

    Launch launch;
    {
        const std::lock_guard<std::mutex> guard (launchLock);
        launch = currentLaunch();
    }

    if (launch)
        launch (juce::URL (address));

    return true;
}

void ExternalAddressLauncher::launchWithSystemHandler (const juce::URL& url)
{
    // JUCE's URL::launchInDefaultBrowser runs "/bin/sh -c" with the address
    // inside double quotes, where "$(...)", backquotes and quotes in the
    // address would still be read by the shell. Starting xdg-open directly
    // hands the address over as one argument, as it stands.
    RunningHandlers::getInstance()->start ({ "xdg-open", url.toString (true) });
}

ExternalAddressLauncher::Launch ExternalAddressLauncher::exchangeLaunch (Launch replacement)
{
    const std::lock_guard<std::mutex> guard (launchLock);
    return std::exchange (currentLaunch(), std::move (replacement));
}

ExternalAddressLauncher::ScopedOverride::ScopedOverride (Launch replacement)
    : previous (exchangeLaunch (std::move (replacement)))
{
}

ExternalAddressLauncher::ScopedOverride::~ScopedOverride()
{
    exchangeLaunch (std::move (previous));
}
