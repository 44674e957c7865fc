#pragma once

// Types and constants only: the DNS-SD client library is never linked.
#include <dns_sd.h>

#include <cstdint>

// Run-time binding of the DNS-SD client library (libdns_sd.so.1, which talks to
// avahi-daemon on Linux). The library is opened by name when the module is
// loaded and closed when it is unloaded; each function below is looked up by
// name the first time it is called and cached. When the library, or one of its
// functions, is missing, the call returns a fixed fallback instead, so the
// plug-in runs without advertising:
//
//   DNSServiceRefSockFD       -1
//   DNSServiceProcessResult   -65563 (kDNSServiceErr_ServiceNotRunning)
//   DNSServiceRefDeallocate   nothing happens
//   DNSServiceRegister        -65563
//   TXTRecordCreate           nothing happens
//   TXTRecordDeallocate       nothing happens
//   TXTRecordGetLength        0
//   TXTRecordGetBytesPtr      null
//
// The functions keep the names and arguments of the published API but live in
// this namespace, so they never clash with another copy of the library loaded
// into the same host process. All of them may be called from any thread.
namespace quonx::dnssd
{
// The name the library is opened by (the dynamic linker's search order applies).
inline constexpr const char* libraryName = "libdns_sd.so.1";

// The API's code for "the DNS-SD service is not running", returned when the
// library or a function is missing.
inline constexpr DNSServiceErrorType serviceNotRunning = -65563;

// Opens the library by name and arranges for it to be released when the module
// is unloaded. Run once by the module's static initialisation; later calls do
// nothing.
void loadDnssdLibrary();

// Closes the library; from then on every call returns its fallback. Run when
// the module is unloaded. While a registration made through the library is
// still alive its code keeps running on the library's own threads, so the
// library then stays mapped and is only detached from.
void releaseDnssdLibrary();

// For tests: releases the library and opens the given name or path in its
// place (a missing one leaves the binding without a library). Returns whether
// something was opened. Not to be called while registrations are alive.
bool loadDnssdLibraryFrom (const char* nameOrPath);

// Whether a library is currently open.
bool isDnssdLibraryLoaded();

// The bound functions.
int DNSServiceRefSockFD (DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef);
void DNSServiceRefDeallocate (DNSServiceRef sdRef);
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
                                        void* context);
void TXTRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
void TXTRecordDeallocate (TXTRecordRef* txtRecord);
uint16_t TXTRecordGetLength (const TXTRecordRef* txtRecord);
const void* TXTRecordGetBytesPtr (const TXTRecordRef* txtRecord);
} // namespace quonx::dnssd
