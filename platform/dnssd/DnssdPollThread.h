#pragma once

#include "platform/dnssd/DnssdLibrary.h"

namespace quonx
{
// The one thread of the process that serves DNS-SD registrations, named
// "quonx_Bonjour": it waits until the socket of any reference it serves
// becomes readable and lets the library process what arrived, which is where
// that registration's replies are delivered. It runs only while it serves at
// least one reference: the first one served starts it, and it ends when the
// last one is no longer served, so no thread is left behind.
namespace DnssdPollThread
{
inline constexpr const char* threadName = "quonx_Bonjour";

// Serves the reference from now on (one whose library gives no socket is
// held, but never waited on). False when the thread could not be started;
// the reference is then not served.
bool serve (DNSServiceRef reference);

// Stops serving the reference: once this returns the thread is not inside the
// library for it and never calls into it again, so it may be deallocated.
// Ends the thread when it served the last reference. Not to be called from a
// registration's reply (which runs on the thread itself).
void stopServing (DNSServiceRef reference);

// Whether the thread runs now.
bool isRunning();
} // namespace DnssdPollThread
} // namespace quonx
