#include "platform/dnssd/DnssdLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quonx::dnssd
{
namespace
{
// The open library, or null. The stubs read it on every call.
std::atomic<void*> libraryHandle { nullptr };

// Registrations the library accepted and that have not been deallocated yet.
std::atomic<int> liveRegistrations { 0 };

// Serialises opening and closing; the stubs never take it.
std::mutex& loadLock()
{
    static std::mutex lock;
    return lock;
}

enum FunctionIndex
{
    refSockFD,
    processResult,
    refDeallocate,
    registerService,
    txtRecordCreate,
    txtRecordDeallocate,
    txtRecordGetLength,
    txtRecordGetBytesPtr,
    numFunctions
};

struct BoundFunction
{
    const char* const name;
    std::atomic<void*> address;
};

BoundFunction functions[numFunctions] = {
    { "DNSServiceRefSockFD", { nullptr } },
    { "DNSServiceProcessResult", { nullptr } },
    { "DNSServiceRefDeallocate", { nullptr } },
    { "DNSServiceRegister", { nullptr } },
    { "TXTRecordCreate", { nullptr } },
    { "TXTRecordDeallocate", { nullptr } },
    { "TXTRecordGetLength", { nullptr } },
    { "TXTRecordGetBytesPtr", { nullptr } },
};

void forgetAllAddresses()
{
    for (auto& function : functions)
        function.address.store (nullptr);
}

// The address of a function of the open library, looked up on first use and
// cached; null when there is no library or it lacks the function (looked up
// again on the next call).
template <typename Signature>
Signature* bind (FunctionIndex index)
{
    auto& function = functions[index];
    void* const handle = libraryHandle.load();

    if (handle == nullptr)
    {
        function.address.store (nullptr);
        return nullptr;
    }

    void* address = function.address.load();

    if (address == nullptr)
    {
        address = ::dlsym (handle, function.name);

        if (address == nullptr)
            return nullptr;

        function.address.store (address);
    }

    return reinterpret_cast<Signature*> (address);
}

void* open (const char* nameOrPath)
{
    // Resolve everything now, so a library with unmet dependencies counts as missing.
    // The library stays mapped once loaded: a thread it started for a registration
    // that failed half-way, or memory it still reaches, must never point into
    // unmapped code (and leak checks can then name what the library keeps).
    return ::dlopen (nameOrPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void releaseLocked()
{
    void* const handle = libraryHandle.exchange (nullptr);
    forgetAllAddresses();

    // A registration that is still alive has threads running inside the
    // library; unmapping it under them would crash the process.
    if (handle != nullptr && liveRegistrations.load() == 0)
        ::dlclose (handle);
}
} // namespace

void loadDnssdLibrary()
{
    static std::once_flag once;

    std::call_once (once, [] {
        {
            const std::lock_guard<std::mutex> lock (loadLock());
            libraryHandle.store (open (libraryName));
        }

        // Run at exit, or when this module is unloaded from a host process.
        std::atexit (releaseDnssdLibrary);
    });
}

void releaseDnssdLibrary()
{
    const std::lock_guard<std::mutex> lock (loadLock());
    releaseLocked();
}

bool loadDnssdLibraryFrom (const char* nameOrPath)
{
    const std::lock_guard<std::mutex> lock (loadLock());
    releaseLocked();
    libraryHandle.store (nameOrPath != nullptr ? open (nameOrPath) : nullptr);
    return libraryHandle.load() != nullptr;
}

bool isDnssdLibraryLoaded()
{
    return libraryHandle.load() != nullptr;
}

//==============================================================================
int DNSServiceRefSockFD (DNSServiceRef sdRef)
{
    if (auto* function = bind<decltype (::DNSServiceRefSockFD)> (refSockFD))
        return function (sdRef);

    return -1;
}

DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef)
{
    if (auto* function = bind<decltype (::DNSServiceProcessResult)> (processResult))
        return function (sdRef);

    return serviceNotRunning;
}

void DNSServiceRefDeallocate (DNSServiceRef sdRef)
{
    if (auto* function = bind<decltype (::DNSServiceRefDeallocate)> (refDeallocate))
    {
        function (sdRef);
        liveRegistrations.fetch_sub (1);
    }
}

DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef,
                                        DNSServiceFlags flags,
                                        uint32_t interfaceIndex,
                                        const char* name,
                                        const char* regtype,
                                        const char* domain,
                                        const char* host,
                                        uint16_t port,
                                        uint16_t txtLen,
                                        const void* txtRecord,
                                        DNSServiceRegisterReply callBack,
                                        void* context)
{
    if (auto* function = bind<decltype (::DNSServiceRegister)> (registerService))
    {
        const auto code = function (sdRef, flags, interfaceIndex, name, regtype, domain, host,
                                    port, txtLen, txtRecord, callBack, context);

        if (code == kDNSServiceErr_NoError)
            liveRegistrations.fetch_add (1);

        return code;
    }

    return serviceNotRunning;
}

void TXTRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer)
{
    if (auto* function = bind<decltype (::TXTRecordCreate)> (txtRecordCreate))
        function (txtRecord, bufferLen, buffer);
}

void TXTRecordDeallocate (TXTRecordRef* txtRecord)
{
    if (auto* function = bind<decltype (::TXTRecordDeallocate)> (txtRecordDeallocate))
        function (txtRecord);
}

uint16_t TXTRecordGetLength (const TXTRecordRef* txtRecord)
{
    if (auto* function = bind<decltype (::TXTRecordGetLength)> (txtRecordGetLength))
        return function (txtRecord);

    return 0;
}

const void* TXTRecordGetBytesPtr (const TXTRecordRef* txtRecord)
{
    if (auto* function = bind<decltype (::TXTRecordGetBytesPtr)> (txtRecordGetBytesPtr))
        return function (txtRecord);

    return nullptr;
}
} // namespace quonx::dnssd

namespace
{
// Opens the library as soon as the module is loaded.
[[maybe_unused]] const bool dnssdLibraryOpened = (quonx::dnssd::loadDnssdLibrary(), true);
} // namespace
