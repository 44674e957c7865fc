// processBlock on a 512-sample stereo block against a baseline doing the least
// a host's block does: the same callback lock, and a plain copy of the same
// buffer. Also the number of heap allocations made inside processBlock, by any
// path: operator new and its array form, malloc, calloc, realloc and the
// aligned allocators (JUCE's containers allocate with malloc and realloc).

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

// GCC names AddressSanitizer by a macro; clang before 17 only by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
 #define VELTRIX_BENCH_UNDER_ASAN 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VELTRIX_BENCH_UNDER_ASAN 1
 #endif
#endif
#if defined(VELTRIX_BENCH_UNDER_ASAN)
 #error "the allocation counter replaces malloc: build the benchmarks without sanitizers"
#endif

namespace
{
// Allocations made by the thread that counts, by path.
struct Counts
{
    std::atomic<long> newCalls { 0 }, mallocCalls { 0 }, callocCalls { 0 }, reallocCalls { 0 }, alignedCalls { 0 };

    long total() const { return newCalls + mallocCalls + callocCalls + reallocCalls + alignedCalls; }

    void reset()
    {
        newCalls = mallocCalls = callocCalls = reallocCalls = alignedCalls = 0;
    }
};

Counts counts;
thread_local bool counting = false;   // counts this thread's allocations only

void note (std::atomic<long>& counter)
{
    if (counting)
        counter.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// The C library's own allocator, under the names glibc exports for it.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

// Every call of these, from this program or any library it loads, comes here.
void* malloc (std::size_t size)
{
    note (counts.mallocCalls);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note (counts.callocCalls);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    note (counts.reallocCalls);
    return __libc_realloc (p, size);
}

void free (void* p)
{
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    note (counts.alignedCalls);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note (counts.alignedCalls);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    note (counts.alignedCalls);

    if (auto* p = __libc_memalign (alignment, size))
    {
        *result = p;
        return 0;
    }

    return ENOMEM;
}

void* valloc (std::size_t size)
{
    note (counts.alignedCalls);
    return __libc_memalign (4096, size);
}
}

namespace
{
void* counted (std::size_t size)
{
    note (counts.newCalls);
    return __libc_malloc (size == 0 ? 1 : size);
}
} // namespace

void* operator new (std::size_t size)
{
    if (auto* p = counted (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (auto* p = counted (size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return counted (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return counted (size); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }

namespace
{
// The counter sees each path: one allocation of each kind, made through the
// framework and the standard library as processBlock's code would. False when
// a path went uncounted: then a count of 0 below would mean nothing.
bool checkTheCounter()
{
    counts.reset();
    counting = true;
    {
        auto* object = new int (1);                              // operator new
        asm volatile ("" : : "r" (object) : "memory");           // kept, not folded away
        juce::HeapBlock<char> block (64);                        // malloc
        juce::HeapBlock<char> zeroed (64, true);                 // calloc
        block.realloc (4096);                                    // realloc
        void* aligned = nullptr;
        if (posix_memalign (&aligned, 64, 256) == 0)             // aligned
            free (aligned);
        delete object;
    }
    counting = false;

    std::printf ("allocation counter check (one of each path): new %ld, malloc %ld, calloc %ld, realloc %ld, aligned %ld\n",
                 counts.newCalls.load(), counts.mallocCalls.load(), counts.callocCalls.load(),
                 counts.reallocCalls.load(), counts.alignedCalls.load());
    const bool everyPathCounted = counts.newCalls > 0 && counts.mallocCalls > 0 && counts.callocCalls > 0
                               && counts.reallocCalls > 0 && counts.alignedCalls > 0;
    counts.reset();
    return everyPathCounted;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = veltrix::bench::useBenchHome ("process");

    if (! checkTheCounter())
    {
        std::fprintf (stderr, "the allocation counter missed a path: its counts would not be worth reading\n");
        home.deleteRecursively();
        return 1;
    }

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

    // The host holds the callback lock around every block; so do both loops.
    counting = true;
    auto start = clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.processBlock (buffer, midi);
    }
    const auto processNs = std::chrono::duration<double, std::nano> (clock::now() - start).count() / rounds;
    counting = false;
    const long allocationsInProcess = counts.total();
    counts.reset();

    counting = true;
    start = clock::now();
    for (int r = 0; r < rounds; ++r)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, 512);
        asm volatile ("" : : "r" (buffer.getReadPointer (0)) : "memory");
    }
    const auto baselineNs = std::chrono::duration<double, std::nano> (clock::now() - start).count() / rounds;
    counting = false;
    const long allocationsInBaseline = counts.total();

    std::printf ("processBlock under the callback lock (512 samples, stereo): %.1f ns per block\n", processNs);
    std::printf ("baseline: the same lock and a plain copy of the buffer:    %.1f ns per block\n", baselineNs);
    std::printf ("ratio processBlock / baseline:                             %.2f\n", processNs / baselineNs);
    std::printf ("heap allocations over %d blocks (every path): processBlock %ld, baseline %ld\n",
                 rounds, allocationsInProcess, allocationsInBaseline);
    home.deleteRecursively();
    return 0;
}
