/*
 * Hands one owned DNS-SD reference to the shared polling thread and, on destruction, takes it back
 * before deallocating it.
 */
#include "platform/dnssd/BonjourDnsService.h"

#include "platform/dnssd/DnssdPollThread.h"

namespace quonx
{
BonjourDnsService::BonjourDnsService (DNSServiceRef referenceToServe, Deallocator deallocateFunction)
    : reference (referenceToServe),
      deallocate (deallocateFunction)
{
}

BonjourDnsService::~BonjourDnsService()
{
    if (served)
        DnssdPollThread::stopServing (reference);

    if (reference != nullptr && deallocate != nullptr)
        deallocate (reference);
}

bool BonjourDnsService::start()
{
    // A second start changes nothing and returns true again; a null reference is never served, so
    // start returns false.
    if (served || reference == nullptr)
        return served;

    served = DnssdPollThread::serve (reference);
    return served;
}
} // namespace quonx
