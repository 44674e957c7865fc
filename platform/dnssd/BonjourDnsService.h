#pragma once

#include "platform/dnssd/DnssdLibrary.h"

#include <juce_core/juce_core.h>

namespace quonx
{
// The serving of one DNS-SD registration: while started, the process's DNS-SD
// thread (see DnssdPollThread) waits on the library's socket for it and lets
// the library process what arrives, which is where the registration's replies
// are delivered. It owns the reference and deallocates it exactly once, in
// its destructor, after the thread has let go of it.
class BonjourDnsService
{
public:
    using Deallocator = void (*) (DNSServiceRef);

    BonjourDnsService (DNSServiceRef reference, Deallocator deallocate = &dnssd::DNSServiceRefDeallocate);

    // Stops the serving (waiting while the thread is inside the library for
    // this reference; the thread ends when it served no other), then
    // deallocates the reference.
    ~BonjourDnsService();

    // Hands the reference to the process's DNS-SD thread, starting it when it
    // does not run. False when the thread could not be started.
    bool start();

private:
    DNSServiceRef reference;
    const Deallocator deallocate;
    bool served = false;

    JUCE_DECLARE_NON_COPYABLE (BonjourDnsService)
};
} // namespace quonx
