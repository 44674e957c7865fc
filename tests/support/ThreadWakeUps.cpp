/*
 * Reads each thread's voluntary context-switch count from Linux /proc/self/task and compares two
 * such readings. wakeUpsOfThisProcess takes a snapshot. wakeUpsBetween subtracts an earlier
 * snapshot from a later one by thread id, busiest first. totalWakeUps and describeWakeUps
 * summarise that difference for assertions and failure messages.
 */
#include "support/ThreadWakeUps.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace veltrix::test
{
namespace
{
// Empty when the file can't be opened. getline drops the newline that ends comm.
std::string firstLineOf (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

long voluntarySwitchesOf (const std::string& taskFolder)
{
    std::ifstream in (taskFolder + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline (in, line);)
        if (line.compare (0, key.size(), key) == 0)
            return std::stol (line.substr (key.size()));
    // -1 marks a status that could not be read or lacked the key; the caller skips it.
    return -1;
}
} // namespace

std::vector<ThreadWakeUps> wakeUpsOfThisProcess()
{
    std::vector<ThreadWakeUps> threads;
    auto* folder = opendir ("/proc/self/task");
    if (folder == nullptr)
        return threads;

    while (auto* entry = readdir (folder))
    {
        // Skips . and ..; other entries are numeric thread ids.
        if (entry->d_name[0] == '.')
            continue;
        const auto task = std::string ("/proc/self/task/") + entry->d_name;
        const auto count = voluntarySwitchesOf (task);
        if (count >= 0)   // a thread that ended meanwhile has no status
            threads.push_back ({ (pid_t) std::stol (entry->d_name), firstLineOf (task + "/comm"), count });
    }
    closedir (folder);
    return threads;
}

std::vector<ThreadWakeUps> wakeUpsBetween (const std::vector<ThreadWakeUps>& before,
                                           const std::vector<ThreadWakeUps>& after)
{
    std::map<pid_t, long> earlier;
    for (const auto& t : before)
        earlier[t.id] = t.count;

    std::vector<ThreadWakeUps> between;
    for (const auto& t : after)
        if (const auto it = earlier.find (t.id); it != earlier.end())
            between.push_back ({ t.id, t.name, t.count - it->second });

    std::sort (between.begin(), between.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    return between;
}

long totalWakeUps (const std::vector<ThreadWakeUps>& threads, const std::string& name)
{
    long total = 0;
    for (const auto& t : threads)
        if (name.empty() || t.name == name)
            total += t.count;
    return total;
}

std::string describeWakeUps (const std::vector<ThreadWakeUps>& threads, std::size_t most)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < threads.size() && i < most; ++i)
        text << (i > 0 ? ", " : "") << threads[i].name << " (" << threads[i].id << "): " << threads[i].count;
    return text.str();
}
} // namespace veltrix::test
