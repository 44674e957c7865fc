// CPU time of a host with the plug-in's editor open and idle: the host process
// and everything it started (the web view program and its WebKit processes),
// over a measured stretch after the page has settled, beside the same host
// with the same instance and no editor, and beside the same JUCE host showing
// an empty window of the editor's size with no plug-in loaded: the host's own
// share (its window's repaint timer and its parameter timer). The measured
// stretch starts once the page shows in the editor and the processes' CPU use
// has calmed down. Also how long the processes of the host with the editor
// take to end after the host is killed.
//
// The hosts run with a home folder of this run (their settings file) and the
// web service on a closed loopback port. Their LAN receiver runs and is
// advertised, as it is in a host: it is part of the cost measured.
//
//     veltrix_bench_web_view_idle [seconds]      (needs an X display; default 10 s)

#include "BenchSupport.h"
#include "host/ChildProgram.h"
#include "host/ProcessTree.h"
#include "support/PageOnScreen.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace veltrix::test;

namespace
{
// User and system CPU time of a process (or of one thread: "pid/task/tid"), in clock ticks.
long long cpuTicks (const std::string& process)
{
    std::ifstream file ("/proc/" + process + "/stat");
    std::string line;
    if (! std::getline (file, line))
        return -1;

    std::istringstream fields (line.substr (line.rfind (')') + 2));
    std::string field;
    long long user = 0, system = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index)
    {
        if (index == 14) user = std::stoll (field);
        if (index == 15) system = std::stoll (field);
    }
    return user + system;
}

long long cpuTicks (pid_t process) { return cpuTicks (std::to_string (process)); }

std::string threadName (pid_t process, const std::string& thread)
{
    std::ifstream file ("/proc/" + std::to_string (process) + "/task/" + thread + "/comm");
    std::string name;
    std::getline (file, name);
    return name;
}

struct Sample
{
    std::map<pid_t, std::pair<std::string, long long>> ticks;
    std::map<std::string, std::pair<std::string, long long>> hostThreads;
};

Sample sample (pid_t host)
{
    Sample s;
    s.ticks[host] = { "host", cpuTicks (host) };
    for (const auto& p : livingDescendantsOf (host))
        s.ticks[p.id] = { p.name, cpuTicks (p.id) };

    const auto tasks = juce::File ("/proc/" + juce::String (host) + "/task").findChildFiles (juce::File::findDirectories, false);
    for (const auto& task : tasks)
    {
        const auto id = task.getFileName().toStdString();
        s.hostThreads[id] = { threadName (host, id), cpuTicks (std::to_string (host) + "/task/" + id) };
    }
    return s;
}

double cpuSecondsOf (const Sample& before, const Sample& after)
{
    long long used = 0;
    for (const auto& [id, entry] : after.ticks)
    {
        const auto earlier = before.ticks.find (id);
        used += entry.second - (earlier != before.ticks.end() ? earlier->second.second : 0);
    }
    return (double) used / (double) sysconf (_SC_CLK_TCK);
}

// Waits until a whole second of the host's processes used less than a tenth of
// a core, for up to a minute: the page's loading and first requests are over.
bool waitUntilCalm (pid_t host)
{
    for (int second = 0; second < 60; ++second)
    {
        const auto before = sample (host);
        std::this_thread::sleep_for (std::chrono::seconds (1));
        if (cpuSecondsOf (before, sample (host)) < 0.1)
            return true;
    }
    return false;
}

// Kills the host and answers how long its processes took to end (the web view
// program and WebKit's processes follow it by themselves), or nothing when
// some still ran after 30 s.
std::optional<double> msUntilEndedAfterKill (ChildProgram& host)
{
    std::vector<pid_t> started;
    for (const auto& p : livingDescendantsOf (host.id()))
        started.push_back (p.id);

    const auto killedAt = std::chrono::steady_clock::now();
    host.killNow();
    const auto anyAlive = [&]
    {
        for (const auto id : started)
        {
            std::ifstream stat ("/proc/" + std::to_string (id) + "/stat");
            std::string line;
            if (std::getline (stat, line) && line.substr (line.rfind (')') + 2, 1) != "Z")
                return true;
        }
        return false;
    };
    while (anyAlive())
    {
        if (std::chrono::steady_clock::now() - killedAt > std::chrono::seconds (30))
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - killedAt).count();
}

// The CPU use of the host's processes in percent of one core, or nothing when
// the host did not start or its page did not show.
std::optional<double> measure (const char* label, const std::vector<std::string>& arguments, int seconds,
                               std::optional<double>* endedAfterKillMs = nullptr)
{
    ChildProgram host (VELTRIX_VST3_EDITOR_HOST, arguments);
    if (host.id() <= 0 || host.nextLine() != "OPEN")
    {
        std::printf ("%s: the host did not start\n", label);
        return std::nullopt;
    }

    if (arguments.empty())
    {
        int x = 0, y = 0, width = 0, height = 0;
        const auto area = host.nextLine();
        if (std::sscanf (area.c_str(), "AREA %d %d %d %d", &x, &y, &width, &height) != 4)
        {
            std::printf ("%s: the host did not say where its editor is (%s)\n", label, area.c_str());
            return std::nullopt;
        }
        const auto shot = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("editor.png");
        if (! veltrix::test::waitUntilScreenAreaShowsAPage ([&] { return juce::Rectangle<int> (x, y, width, height); }, shot, 90000))
        {
            std::printf ("%s: the editor showed no page within 90 s\n", label);
            return std::nullopt;
        }
    }

    if (! waitUntilCalm (host.id()))
        std::printf ("%s: the processes did not calm down within 60 s; measuring anyway\n", label);

    const auto before = sample (host.id());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto after = sample (host.id());
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    const double tick = (double) sysconf (_SC_CLK_TCK);
    double total = 0.0;
    std::printf ("%s (%.1f s):\n", label, wall);

    for (const auto& [id, entry] : after.ticks)
    {
        const auto earlier = before.ticks.find (id);
        const auto used = entry.second - (earlier != before.ticks.end() ? earlier->second.second : 0);
        const double cpuSeconds = (double) used / tick;
        total += cpuSeconds;
        std::printf ("  %-16s %6d  %7.0f ms CPU  %5.2f %% of one core\n", entry.first.c_str(), (int) id,
                     cpuSeconds * 1000.0, 100.0 * cpuSeconds / wall);
    }

    // Where the host's own time went, by thread (the busiest first).
    std::vector<std::pair<long long, std::string>> threads;
    for (const auto& [id, entry] : after.hostThreads)
    {
        const auto earlier = before.hostThreads.find (id);
        const auto used = entry.second - (earlier != before.hostThreads.end() ? earlier->second.second : 0);
        if (used > 0)
            threads.emplace_back (used, entry.first + " (" + id + ")");
    }
    std::sort (threads.rbegin(), threads.rend());
    for (const auto& [used, name] : threads)
        std::printf ("      host thread %-24s %5.0f ms CPU\n", name.c_str(), 1000.0 * (double) used / tick);

    const double percent = 100.0 * total / wall;
    std::printf ("  %-16s %6s  %7.0f ms CPU  %5.2f %% of one core\n", "all", "", total * 1000.0, percent);
    if (endedAfterKillMs != nullptr)
        *endedAfterKillMs = msUntilEndedAfterKill (host);
    return percent;
}

std::string percentText (const std::optional<double>& percent)
{
    if (! percent.has_value())
        return "not measured";
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f %%", *percent);
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc >= 2 ? std::max (1, std::atoi (argv[1])) : 10;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = veltrix::bench::useBenchHome ("web-view-idle");

    std::optional<double> endedAfterKillMs;
    const auto withEditor = measure ("host with the editor open and idle", {}, seconds, &endedAfterKillMs);
    const auto withoutEditor = measure ("the same host, no editor", { "--no-editor" }, seconds);
    const auto emptyWindow = measure ("the same host, no plug-in, an empty window", { "--empty-window" }, seconds);

    std::printf ("\neditor open: %s of one core (target under 2 %%); without editor: %s; "
                 "the host alone with an empty window: %s\n",
                 percentText (withEditor).c_str(), percentText (withoutEditor).c_str(), percentText (emptyWindow).c_str());
    if (endedAfterKillMs.has_value())
        std::printf ("the host with the editor killed: its processes ended %.0f ms later (target under 3000 ms)\n", *endedAfterKillMs);
    else if (withEditor.has_value())
        std::printf ("the host with the editor killed: some of its processes still ran 30 s later\n");
    home.deleteRecursively();
    return 0;
}
