#include "platform/dnssd/BonjourService.h"

#include "platform/dnssd/BonjourDnsService.h"
#include "platform/dnssd/BonjourErrorText.h"

#include <cstring>
#include <exception>
#include <string>
#include <cxxabi.h>

namespace quonx
{
namespace
{
// A DNS label, and so a service name, holds at most 63 bytes.
constexpr size_t maxServiceNameBytes = 63;

// The name as UTF-8, cut to the longest whole-character prefix that fits in a
// label. The published API truncates long names itself, but avahi refuses them,
// and a long track title must not stop the advertisement.
std::string toServiceName (const juce::String& name)
{
    std::string bytes (name.toRawUTF8());

    if (bytes.size() > maxServiceNameBytes)
    {
        size_t length = maxServiceNameBytes;

        // Never end inside a character: step back over continuation bytes.
        while (length > 0 && (static_cast<unsigned char> (bytes[length]) & 0xC0) == 0x80)
            --length;

        bytes.resize (length);
    }

    return bytes;
}
} // namespace

struct BonjourService::Impl
{
    Impl()
    {
        std::memset (&txtRecord, 0, sizeof (txtRecord));
        dnssd::TXTRecordCreate (&txtRecord, 0, nullptr);
    }

    ~Impl()
    {
        serviceThread.reset();
        registrationCallback = nullptr;
        dnssd::TXTRecordDeallocate (&txtRecord);
    }

    // Has the accepted registration served by the process's DNS-SD thread,
    // replacing (and so ending) any earlier one.
    juce::Result startServiceThread (DNSServiceRef reference)
    {
        serviceThread.reset();
        auto thread = std::make_unique<BonjourDnsService> (reference);

        if (! thread->start())
        {
            thread.reset(); // deallocates the reference
            return juce::Result::fail ("bonjour error: the service thread could not be started");
        }

        serviceThread = std::move (thread);
        return juce::Result::ok();
    }

    TXTRecordRef txtRecord;
    RegistrationCallback registrationCallback;
    std::unique_ptr<BonjourDnsService> serviceThread;
};

BonjourService::BonjourService (const juce::String& type, const juce::String& name, const juce::String& domain)
    : serviceType (type),
      serviceName (name),
      serviceDomain (domain),
      impl (std::make_unique<Impl>())
{
}

BonjourService::~BonjourService()
{
    // The registration ends first: until then its reply, served on another
    // thread, may be reading this object and its implementation.
    if (impl != nullptr)
        impl->serviceThread.reset();

    impl.reset();
}

juce::Result BonjourService::registerService (RegistrationCallback callback, uint16_t portInNetworkByteOrder)
{
    // One registration per object: the earlier one's thread would otherwise
    // keep calling into the callback that is replaced below.
    impl->serviceThread.reset();
    impl->registrationCallback = std::move (callback);

    const void* const txtBytes = dnssd::TXTRecordGetBytesPtr (&impl->txtRecord);
    const uint16_t txtLength = dnssd::TXTRecordGetLength (&impl->txtRecord);

    std::string type, name, domain;
    {
        const juce::ScopedLock lock (namesLock);
        type = serviceType.toStdString();
        name = toServiceName (serviceName);
        domain = serviceDomain.toStdString();
    }

    DNSServiceRef reference = nullptr;
    const auto code = dnssd::DNSServiceRegister (&reference,
                                                 0,
                                                 0,
                                                 name.empty() ? nullptr : name.c_str(),
                                                 type.c_str(),
                                                 domain.empty() ? nullptr : domain.c_str(),
                                                 nullptr,
                                                 portInNetworkByteOrder,
                                                 txtLength,
                                                 txtBytes,
                                                 &BonjourService::registerReply,
                                                 this);

    auto result = bonjourErrorText (code);

    if (code == kDNSServiceErr_NoError && reference != nullptr)
    {
        auto started = impl->startServiceThread (reference);

        if (started.failed())
            return started;
    }

    return result;
}

void DNSSD_API BonjourService::registerReply (DNSServiceRef,
                                              DNSServiceFlags,
                                              DNSServiceErrorType errorCode,
                                              const char* name,
                                              const char* regtype,
                                              const char* domain,
                                              void* context)
{
    auto& service = *static_cast<BonjourService*> (context);

    {
        const juce::ScopedLock lock (service.namesLock);

        // A reply about a failure may leave any of them out.
        if (regtype != nullptr)
            service.serviceType = juce::String::fromUTF8 (regtype);

        if (name != nullptr)
            service.serviceName = juce::String::fromUTF8 (name);

        if (domain != nullptr)
            service.serviceDomain = juce::String::fromUTF8 (domain);
    }

    if (service.impl->registrationCallback == nullptr)
        return;

    // Called from inside the library's C code, which an exception must not cross.
    try
    {
        service.impl->registrationCallback (service, bonjourErrorText (errorCode));
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("DNS-SD registration callback failed: ") + e.what());
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        juce::Logger::writeToLog ("DNS-SD registration callback failed");
    }
}

juce::String BonjourService::getServiceType() const
{
    const juce::ScopedLock lock (namesLock);
    return serviceType;
}

juce::String BonjourService::getServiceName() const
{
    const juce::ScopedLock lock (namesLock);
    return serviceName;
}

juce::String BonjourService::getDomain() const
{
    const juce::ScopedLock lock (namesLock);
    return serviceDomain;
}

bool BonjourService::hasServiceThread() const
{
    return impl->serviceThread != nullptr;
}
} // namespace quonx
