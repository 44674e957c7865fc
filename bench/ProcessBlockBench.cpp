// processBlock on a 512-sample stereo block against a plain copy of the same
// buffer, and the number of heap allocations made inside processBlock.

#include "core/VeltrixAudioProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> allocations { 0 };
thread_local bool counting = false;   // counts this thread's allocations only
} // namespace

void* operator new (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("veltrix-bench-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    VeltrixAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512), source (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            source.setSample (ch, i, std::sin ((float) i * 0.01f));
    buffer.makeCopyOf (source);
    juce::MidiBuffer midi;

    constexpr int rounds = 200000;
    using clock = std::chrono::steady_clock;

    // The host holds the callback lock around every block; so does the bench.
    counting = true;
    auto start = clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.processBlock (buffer, midi);
    }
    const auto processNs = std::chrono::duration<double, std::nano> (clock::now() - start).count() / rounds;
    counting = false;
    const long allocationsInProcess = allocations.load();

    start = clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, 512);
        asm volatile ("" : : "r" (buffer.getReadPointer (0)) : "memory");
    }
    const auto copyNs = std::chrono::duration<double, std::nano> (clock::now() - start).count() / rounds;

    std::printf ("processBlock (512 samples, stereo): %.1f ns per block\n", processNs);
    std::printf ("plain copy of the same buffer:      %.1f ns per block\n", copyNs);
    std::printf ("ratio processBlock / copy:          %.2f\n", processNs / copyNs);
    std::printf ("heap allocations inside processBlock over %d blocks: %ld\n", rounds, allocationsInProcess);
    home.deleteRecursively();
    return 0;
}
