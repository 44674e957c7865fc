#pragma once

#include <juce_core/juce_core.h>

namespace veltrix
{
// juce::Random::getSystemRandom() is one shared generator with no lock; code that
// can run on the host's threads, the LAN receiver or the reload pool draws from
// a generator of its own thread instead.
inline juce::Random& threadLocalRandom()
{
    thread_local juce::Random random;   // seeded randomly per thread
    return random;
}
} // namespace veltrix
