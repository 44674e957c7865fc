#pragma once

#include "platform/dnssd/DnssdLibrary.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quonx
{
// One DNS-SD service registration. Destroying the object ends the registration
// and withdraws the advertisement. Neither copied nor moved: the library holds
// its address until the registration ends.
class BonjourService
{
public:
    // Called on the process's DNS-SD thread with each reply of the library (the
    // registration established, renamed after a conflict, or failed).
    using RegistrationCallback = std::function<void (const BonjourService&, const juce::Result&)>;

    // An empty name lets the library pick one (the host's); an empty domain
    // means the default domains.
    BonjourService (const juce::String& serviceType, const juce::String& serviceName, const juce::String& domain);

    // Ends the serving of the registration and deallocates it, destroys the
    // callback, frees the TXT record, then the strings.
    ~BonjourService();

    // Registers the service on the given port, in network byte order, with an
    // empty TXT record. Returns ok when the library accepted the registration
    // (its outcome then arrives through the callback), otherwise a failure
    // whose message is the error text of the library's code; a refused
    // registration is not served. Registering again first ends the earlier
    // registration of this object.
    juce::Result registerService (RegistrationCallback callback, uint16_t portInNetworkByteOrder);

    // The type, name and domain: as given, then as the daemon last reported them.
    juce::String getServiceType() const;
    juce::String getServiceName() const;
    juce::String getDomain() const;

    // Whether a registration accepted by the library is being served (by the
    // process's DNS-SD thread).
    bool hasServiceThread() const;

private:
    struct Impl;

    static void DNSSD_API registerReply (DNSServiceRef reference,
                                         DNSServiceFlags flags,
                                         DNSServiceErrorType errorCode,
                                         const char* name,
                                         const char* regtype,
                                         const char* domain,
                                         void* context);

    // Guards the three strings, which the reply rewrites on the DNS-SD thread.
    juce::CriticalSection namesLock;
    juce::String serviceType;
    juce::String serviceName;
    juce::String serviceDomain;
    std::unique_ptr<Impl> impl;

    BonjourService (BonjourService&&) = delete;
    BonjourService& operator= (BonjourService&&) = delete;
    JUCE_DECLARE_NON_COPYABLE (BonjourService)
};
} // namespace quonx
