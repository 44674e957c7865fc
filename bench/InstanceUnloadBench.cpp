// Many instances in one host (one per track): the threads each running
// instance keeps while idle (for 1, for 10 and for the given number of
// instances), and the time the host waits while it unloads all of them. Each instance is prepared as a host prepares it, so local mode's
// LAN receiver runs as it does in a session, and its DNS-SD registration too
// when the tests' daemons run (eval "$(bash scripts/test-daemons.sh start)";
// the machine's own avahi-daemon is never used).
// Beside it, the same number of bare juce::AudioProcessor objects with a
// thread each, started and ended the same way, as the peer for the unload.
//
// Usage: veltrix_bench_unload [instances=50]

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

using namespace veltrix::bench;

namespace
{

int threadsOfThisProcess()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (dir);
    }
    return count;
}

// How many of the process's threads carry each name.
std::map<std::string, int> threadsByName()
{
    std::map<std::string, int> names;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            ++names[name];
        }
        closedir (dir);
    }
    return names;
}

// Runs the message loop until the process's thread count has not changed for
// `quietMs` (or `limitMs` passed); returns that count.
int settledThreadCount (int quietMs, int limitMs)
{
    const auto start = Clock::now();
    auto last = threadsOfThisProcess();
    auto since = Clock::now();
    while (msSince (start) < limitMs)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        const auto now = threadsOfThisProcess();
        if (now != last)
        {
            last = now;
            since = Clock::now();
        }
        else if (msSince (since) >= quietMs)
            break;
    }
    return last;
}

// The peer: an object that owns one thread waiting for work, ended the way
// JUCE ends a thread.
struct PlainInstance : juce::Thread
{
    PlainInstance() : juce::Thread ("plain") { startThread(); }
    ~PlainInstance() override { stopThread (2000); }
    void run() override
    {
        while (! threadShouldExit())
            wait (-1);
    }
};
std::string namesText (const std::map<std::string, int>& names)
{
    std::string text;
    for (const auto& [name, n] : names)
        text += " " + name + " " + std::to_string (n) + ";";
    return text;
}

// Threads per instance of `count` prepared instances once idle, beside the
// idle process before them; the instances are unloaded again.
double idleThreadsPerInstance (int count, int idleBefore)
{
    std::vector<std::unique_ptr<VeltrixAudioProcessor>> instances;
    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<VeltrixAudioProcessor>());
        instances.back()->prepareToPlay (48000.0, 512);
    }

    const int idleWith = settledThreadCount (1500, 60000);
    std::printf ("%d idle: %.2f threads per instance;%s\n", count, (double) (idleWith - idleBefore) / count,
                 namesText (threadsByName()).c_str());
    instances.clear();
    settledThreadCount (300, 5000);
    return (double) (idleWith - idleBefore) / count;
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 50;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("unload");

    const int idleBefore = settledThreadCount (300, 5000);
    for (const int few : { 1, 10 })
        if (few != count)
            idleThreadsPerInstance (few, idleBefore);

    std::vector<std::unique_ptr<VeltrixAudioProcessor>> instances;
    const auto loadStart = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<VeltrixAudioProcessor>());
        instances.back()->prepareToPlay (48000.0, 512);
    }
    const auto loadMs = msSince (loadStart);

    const int idleWith = settledThreadCount (1500, 60000);
    const double perInstance = (double) (idleWith - idleBefore) / count;
    const auto names = threadsByName();

    std::vector<double> each;
    const auto unloadStart = Clock::now();
    while (! instances.empty())
    {
        const auto start = Clock::now();
        instances.pop_back();
        each.push_back (msSince (start));
    }
    const auto unloadMs = msSince (unloadStart);
    std::sort (each.begin(), each.end());

    // The peer on the same count.
    std::vector<std::unique_ptr<PlainInstance>> plain;
    for (int i = 0; i < count; ++i)
        plain.push_back (std::make_unique<PlainInstance>());
    const auto plainStart = Clock::now();
    plain.clear();
    const auto plainMs = msSince (plainStart);

    std::printf ("%d instances, prepared (local mode, LAN receiver running); loading took %.0f ms\n", count, loadMs);
    std::printf ("%-52s %8s %10s\n", "", "measured", "target");
    std::printf ("%-52s %8.2f %10s\n", "threads per idle instance", perInstance, "<= 6");
    std::printf ("%-52s %8.0f ms %7s ms\n", "unloading all of them", unloadMs, "<= 1000");
    std::printf ("%-52s %8.1f ms\n", "  one unload, median", each[each.size() / 2]);
    std::printf ("%-52s %8.1f ms\n", "  one unload, longest", each.back());
    std::printf ("%-52s %8.1f ms\n", "peer: ending one plain thread each", plainMs);
    std::printf ("threads: %d before, %d with the instances idle, %d after unloading\n",
                 idleBefore, idleWith, settledThreadCount (300, 5000));

    std::printf ("threads by name with the instances idle:%s\n", namesText (names).c_str());

    home.deleteRecursively();
    return 0;
}
