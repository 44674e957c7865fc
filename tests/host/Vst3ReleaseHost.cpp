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
//          a line "release" arrives on its input), then releases it. A line
//          "state" on its input meanwhile asks what the instance gives the
//          host to keep: "SAVED PICTURES <ids> PROJECT <yes|no>" (the held
//          pictures' ids, comma-separated, and whether the selected project
//          is kept with them).
// scan:    constructs the instance and releases it at once, restoring nothing.
//
// Prints, one per line: "SCANNED <ms>" (the hosting layer's look into the
// module, which makes and releases an instance of its own), "LOADED <ms>",
// "PREPARED" (after the prepare),
// "RELEASED <ms>" (how long the instance's release took), "PROCESSES <list>"
// (the processes of its own still living after the release, or "none"),
// "THREADS <names>" (its threads after the release; "STARTING THREADS <names>"
// names those it had before it loaded anything), "UNLOADED <ms>" (how long the
// framework's shutdown, which closes the module, took) and "MODULE <loaded|
// unloaded>" (whether the module's file is still mapped after it), and "END"
// just before it returns from main. The plug-in's settings (a stored sign-in)
// and its web service come from HOME and VELTRIX_WEB_SERVICE_BASE.
//
// With the test resolver preloaded (tests/support/ResolverShim.c), it says
// "HELD LOOKUPS <n>" right after the release: the lookups held then. With
// VELTRIX_TEST_ANSWER_LOOKUPS_AFTER_RELEASE_MS set too, the lookups it holds are
// answered that long after the release returned, and the host lives on after
// the shutdown until they have all ended and their threads with them (20 s at
// most): "LATER THREADS <names>" then names what is left.

#include "host/ProcessTree.h"
#include "host/SavedHostState.h"
#include "host/Vst3Plugin.h"
#include "support/NetworkFaultCases.h"
#include "support/TestSystemBus.h"

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// The next whole line that arrived on the input, if any (without waiting for one).
std::optional<std::string> nextCommand()
{
    static std::string pending;
    pollfd input { 0, POLLIN, 0 };
    while (poll (&input, 1, 0) > 0 && (input.revents & POLLIN) != 0)
    {
        char c = 0;
        if (read (0, &c, 1) != 1)
            return std::nullopt;   // the input ended: the hold time decides
        if (c != '\n')
        {
            pending += c;
            continue;
        }
        auto line = std::move (pending);
        pending.clear();
        return line;
    }
    return std::nullopt;
}

// This process's threads by name, comma-separated, read without the framework
// (which may be shut down).
std::string threadNamesNow()
{
    std::string names;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::string name;
            std::getline (std::ifstream (std::string ("/proc/self/task/") + entry->d_name + "/comm"), name);
            names += (names.empty() ? "" : ",") + name;
        }
        closedir (tasks);
    }
    return names;
}

int threadCountNow()
{
    int count = 0;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
            count += entry->d_name[0] != '.';
        closedir (tasks);
    }
    return count;
}

// Whether a file whose path ends with the text is mapped into this process.
bool isMapped (const std::string& ending)
{
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.size() >= ending.size() && line.compare (line.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    return false;
}

// A function of the preloaded test resolver, or null without it.
template <typename Function>
Function* resolverFunction (const char* name)
{
    return reinterpret_cast<Function*> (dlsym (RTLD_DEFAULT, name));
}

// Written straight to the descriptor: a crash right after loses nothing said.
void writeOut (const std::string& text)
{
    for (std::size_t written = 0; written < text.size();)
    {
        const auto n = write (1, text.data() + written, text.size() - written);
        if (n <= 0)
            return;
        written += (std::size_t) n;
    }
}

void say (const juce::String& line)
{
    writeOut ((line + "\n").toStdString());
}

// The same without the framework (once it is shut down).
void sayLine (const std::string& line)
{
    writeOut (line + "\n");
}

// What the instance gives the host to keep, as the "state" command answers it.
juce::String describeSavedState (juce::AudioPluginInstance& instance)
{
    const auto saved = veltrix::test::savedStateOf (instance);
    if (! saved.has_value())
        return "SAVED none";

    juce::StringArray ids;
    for (const auto& [id, bytes] : saved->pictures)
        ids.add (id);
    const bool project = saved->json.find ("\"p1\"") != std::string::npos;
    return "SAVED PICTURES " + (ids.isEmpty() ? juce::String ("none") : ids.joinIntoString (",")) + " PROJECT " + (project ? "yes" : "no");
}

// Loads the module, runs the instance as asked and releases it; the exit
// status of the program, or nothing to go on.
std::optional<int> hostTheModule (const juce::String& mode, const juce::String& step, int holdMs,
                                  std::chrono::steady_clock::time_point& shutdownBegan)
{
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
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto command = nextCommand();
            if (command == "release")
                break;
            if (command == "state")
                say (describeSavedState (*instance));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        instance->releaseResources();
    }

    started = juce::Time::getMillisecondCounterHiRes();
    instance.reset();
    say ("RELEASED " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)));

    if (auto* held = resolverFunction<int()> ("veltrix_resolver_shim_held"))
        say ("HELD LOOKUPS " + juce::String (held()));

    if (const auto* after = std::getenv ("VELTRIX_TEST_ANSWER_LOOKUPS_AFTER_RELEASE_MS"))
        if (auto* answerIn = resolverFunction<void (int)> ("veltrix_resolver_shim_answer_in"))
            answerIn (std::atoi (after));

    // What the instance posted before it went runs now, against nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    say ("PROCESSES " + juce::String (veltrix::test::describe (veltrix::test::livingDescendantsOf (getpid()))));
    say ("THREADS " + threadNames());
    shutdownBegan = std::chrono::steady_clock::now();
    return std::nullopt;
}
} // namespace

int main (int argc, char** argv)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    veltrix::test::useTestSystemBus();

    if (argc != 4)
    {
        sayLine ("ERROR usage: veltrix_vst3_release_host <account|local> <prepare|scan> <hold-ms>");
        return 2;
    }

    std::chrono::steady_clock::time_point shutdownBegan;
    if (const auto status = hostTheModule (argv[1], argv[2], juce::String (argv[3]).getIntValue(), shutdownBegan))
        return *status;

    // The framework is shut down, and the module closed with it.
    sayLine ("UNLOADED " + std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - shutdownBegan).count()));
    sayLine (std::string ("MODULE ") + (isMapped ("/Veltrix.so") ? "loaded" : "unloaded"));

    // The lookups the module left behind end on their own; the host lives on meanwhile.
    if (std::getenv ("VELTRIX_TEST_ANSWER_LOOKUPS_AFTER_RELEASE_MS") != nullptr)
    {
        auto* held = resolverFunction<int()> ("veltrix_resolver_shim_held");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while ((held == nullptr || held() > 0 || threadCountNow() > 1) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        sayLine ("LATER THREADS " + threadNamesNow());
    }

    sayLine ("END");
    return 0;
}
