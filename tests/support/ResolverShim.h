#pragma once

// The test name resolver of ResolverShim.c: getaddrinfo for one host name held
// until a test lets it answer (127.0.0.1), as a DNS server that does not
// answer holds it. Linked into a test program, it replaces the C library's
// getaddrinfo for the whole program (libcurl included); a program it is
// preloaded into (LD_PRELOAD, the hosted module's tests) finds these
// functions with dlsym.
//
// `delay`: "never" (held until veltrix_resolver_shim_answer_in), "fail"
// (fails at once, as on a machine without a network) or a number of
// milliseconds after the lookup began.

extern "C"
{
void veltrix_resolver_shim_configure (const char* name, const char* delay);
void veltrix_resolver_shim_answer_in (int ms);   // every lookup held now or later answers by then
int veltrix_resolver_shim_held (void);           // lookups being held now
int veltrix_resolver_shim_seen (void);           // lookups of the name so far
}

namespace veltrix::test
{
// The host name tests give the web service: nothing resolves it but the shim.
inline constexpr const char* heldServiceName = "service.veltrix-resolver.test";

// What the shim's threads are named while they hold a lookup.
inline constexpr const char* heldLookupThreadName = "resolver-shim";

// Sets the shim up for the service's name, and lets every held lookup answer
// at once when it goes (so that no thread of the test program stays held).
class ScopedHeldResolver
{
public:
    explicit ScopedHeldResolver (const char* delay) { veltrix_resolver_shim_configure (heldServiceName, delay); }
    ~ScopedHeldResolver() { veltrix_resolver_shim_answer_in (0); }

    ScopedHeldResolver (const ScopedHeldResolver&) = delete;
    ScopedHeldResolver& operator= (const ScopedHeldResolver&) = delete;
};
} // namespace veltrix::test
