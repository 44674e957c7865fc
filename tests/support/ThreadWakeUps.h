#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrix::test
{
// How often the threads of this process have woken, as the kernel counts it:
// a thread's voluntary context switches are the waits it went into, one for
// each time it woke from one. Being preempted (a busy machine) is counted
// apart and left out, so a slower machine never shows more wake-ups.
struct ThreadWakeUps
{
    pid_t id = 0;
    std::string name;   // as the kernel keeps it: at most 15 characters
    long count = 0;
};

// Every thread of this process, with its wake-ups so far.
std::vector<ThreadWakeUps> wakeUpsOfThisProcess();

// The wake-ups between two readings of each thread in both, busiest first.
std::vector<ThreadWakeUps> wakeUpsBetween (const std::vector<ThreadWakeUps>& before,
                                           const std::vector<ThreadWakeUps>& after);

// The sum over these threads; with a name, over the threads of that name only.
long totalWakeUps (const std::vector<ThreadWakeUps>& threads, const std::string& name = {});

// "name (id): count" of the busiest threads, for a failure message.
std::string describeWakeUps (const std::vector<ThreadWakeUps>& threads, std::size_t most = 6);
} // namespace veltrix::test
