// A small VST3 host that loads the built Veltrix.vst3 through JUCE's hosting
// layer and releases it again, the way a DAW does when a project closes or when
// it scans its plug-ins, and says how long each step took. The tests start it
// as a child process, so a crash or a hang of the plug-in ends this program
// only, and look at how it ended.
//
//     veltrix_vst3_release_host <account|local> <prepare|scan> <hold-ms>
//
// account: the restored state selects track "t1" of version "v1" of project
//          "p1" in account mode; local: the state is in local mode.
// prepare: prepares the instance, runs the message loop for <hold-ms> (or until
//          a line "release" arrives on its input), then releases it.
// scan:    constructs the instance and releases it at once, restoring nothing.
//
// Prints, one per line: "SCANNED <ms>" (the hosting layer's look into the
// module, which makes and releases an instance of its own), "LOADED <ms>",
// "PREPARED" (after the prepare),
// "RELEASED <ms>" (how long the instance's release took), "PROCESSES <list>"
// (the processes of its own still living after the release, or "none"),
// "THREADS <names>" (its threads after the release; "STARTING THREADS <names>"
// names those it had before it loaded anything), and "END" just before it
// returns from main. The plug-in's settings (a stored sign-in) and its web
// service come from HOME and VELTRIX_WEB_SERVICE_BASE.

#include "host/ProcessTree.h"
#include "host/SavedHostState.h"
#include "host/Vst3Plugin.h"
#include "support/NetworkFaultCases.h"
#include "support/TestSystemBus.h"

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>


namespace
{
juce::MemoryBlock accountModeHostState()
{
    auto blob = veltrix::test::Blob()
                    .xmlBlock (veltrix::test::accountModeSelectionXml)
                    .u32 (0)
                    .u32 (0)
                    .block();
    return veltrix::test::wrapForHost (blob);
}

// This process's threads by name, comma-separated.
juce::String threadNames()
{
    juce::StringArray names;
    for (const auto& name : veltrix::test::threadNamesOf (getpid()))
        names.add (name);
    return names.joinIntoString (",");
}

// Whether a line "release" arrived on the input (without waiting for one).
bool releaseAsked()
{
    static std::string pending;
    pollfd input { 0, POLLIN, 0 };
    while (poll (&input, 1, 0) > 0 && (input.revents & POLLIN) != 0)
    {
        char c = 0;
        if (read (0, &c, 1) != 1)
            return false;   // the input ended: the hold time decides
        if (c != '\n')
            pending += c;
        else if (pending == "release")
            return true;
        else
            pending.clear();
    }
    return false;
}

// Written straight to the descriptor: a crash right after loses nothing said.
void say (const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    for (std::size_t written = 0; written < text.size();)
    {
        const auto n = write (1, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += (std::size_t) n;
    }
}
} // namespace

int main (int argc, char** argv)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    veltrix::test::useTestSystemBus();

    if (argc != 4)
    {
        say ("ERROR usage: veltrix_vst3_release_host <account|local> <prepare|scan> <hold-ms>");
        return 2;
    }

    const juce::String mode (argv[1]), step (argv[2]);
    const int holdMs = juce::String (argv[3]).getIntValue();

    juce::ScopedJuceInitialiser_GUI juce;
    say ("STARTING THREADS " + threadNames());

    // A host first lists what the module holds, which in this hosting layer
    // makes an instance and releases it again, then makes the one it keeps.
    auto started = juce::Time::getMillisecondCounterHiRes();
    juce::OwnedArray<juce::PluginDescription> found;
    veltrix::test::vst3Format().findAllTypesForFile (found, VELTRIX_VST3_BUNDLE);
    say ("SCANNED " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)));
    if (found.size() != 1)
    {
        say ("ERROR no plug-in found in " VELTRIX_VST3_BUNDLE);
        return 1;
    }

    started = juce::Time::getMillisecondCounterHiRes();
    juce::String error;
    auto instance = veltrix::test::vst3Format().createInstanceFromDescription (*found[0], 48000.0, 256, error);
    if (instance == nullptr)
    {
        say ("ERROR " + error);
        return 1;
    }
    say ("LOADED " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)));

    if (step == "prepare")
    {
        const auto state = mode == "local" ? veltrix::test::localModeHostState() : accountModeHostState();
        instance->setStateInformation (state.getData(), (int) state.getSize());
        instance->prepareToPlay (48000.0, 256);
        say ("PREPARED");

        const auto end = juce::Time::getMillisecondCounterHiRes() + holdMs;
        while (juce::Time::getMillisecondCounterHiRes() < end && ! releaseAsked())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        instance->releaseResources();
    }

    started = juce::Time::getMillisecondCounterHiRes();
    instance.reset();
    say ("RELEASED " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)));

    // What the instance posted before it went runs now, against nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    say ("PROCESSES " + juce::String (veltrix::test::describe (veltrix::test::livingDescendantsOf (getpid()))));
    say ("THREADS " + threadNames());
    say ("END");
    return 0;
}
