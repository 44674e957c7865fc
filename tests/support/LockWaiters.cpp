/*
 * Detects, from the kernel's per-thread syscall files, whether another thread of this process is
 * blocked in a futex wait on a given CriticalSection's address, and polls that check until a
 * deadline.
 */
#include "support/LockWaiters.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

namespace veltrix::test
{
namespace
{
// This makes the CriticalSection's address the mutex's address.
static_assert (sizeof (juce::CriticalSection) == sizeof (pthread_mutex_t), "a CriticalSection is one pthread mutex");

// The system call a thread is in, and its first argument, from
// /proc/self/task/<id>/syscall ("<number> <argument 1> ..."; "running" when
// the thread is on a processor).
bool isInFutexOn (const juce::File& task, std::uintptr_t word)
{
    std::ifstream file (task.getChildFile ("syscall").getFullPathName().toStdString());
    long number = -1;
    std::string first;
    // For "running" the number read fails, so such a thread counts as not waiting.
    if (! (file >> number >> first))
        return false;

    // The argument is printed in hexadecimal with a 0x prefix, which strtoull accepts at base 16.
    return number == SYS_futex && std::strtoull (first.c_str(), nullptr, 16) == word;
}
} // namespace

bool aThreadWaitsToTake (const juce::CriticalSection& lock)
{
    const auto word = reinterpret_cast<std::uintptr_t> (&lock);
    const auto self = juce::String ((int) ::gettid());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getFileName() != self && isInFutexOn (entry.getFile(), word))
            return true;

    return false;
}

bool waitUntilAThreadWaitsToTake (const juce::CriticalSection& lock, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! aThreadWaitsToTake (lock))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace veltrix::test
