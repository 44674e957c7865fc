#pragma once

#include <juce_core/juce_core.h>

namespace veltrix::test
{
// Whether another thread of this process is blocked taking the lock right
// now, as the kernel reports it: the system call it is in is a wait on the
// lock's futex word (a CriticalSection is one pthread mutex, whose word comes
// first). A test that holds a lock uses it to know that a thread has reached
// the point where it takes that lock, and changes things before letting it on.
bool aThreadWaitsToTake (const juce::CriticalSection& lock);

// Waits (without running the message loop) until a thread waits to take the
// lock; false when none did within the time-out.
bool waitUntilAThreadWaitsToTake (const juce::CriticalSection& lock, int timeoutMs = 20000);
} // namespace veltrix::test
