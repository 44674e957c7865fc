#pragma once

#include "platform/dnssd/DnssdLibrary.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace quonx
{
// The thread that serves one DNS-SD registration: it waits for the library's
// socket to become readable and lets the library process what arrived, which
// is where the registration's replies are delivered. It owns the reference:
// the reference is deallocated exactly once, by the thread when it ends, or
// else by the destructor.
class BonjourDnsService : public juce::Thread
{
public:
    using Deallocator = void (*) (DNSServiceRef);

    BonjourDnsService (DNSServiceRef reference, Deallocator deallocate = &dnssd::DNSServiceRefDeallocate);

    // Asks the thread to stop, wakes it and waits for it, then deallocates the
    // reference if the thread has not.
    ~BonjourDnsService() override;

    void run() override;

private:
    void deallocateReference();

    std::atomic<DNSServiceRef> reference;
    const Deallocator deallocate;
    const int wakeFd;   // written to by the destructor to end the thread's wait at once

    JUCE_DECLARE_NON_COPYABLE (BonjourDnsService)
};
} // namespace quonx
