#pragma once

#include "platform/net/HttpFetch.h"

#include <chrono>
#include <cstddef>

// How long a call to the web service or a picture download may wait, and for
// what. A link that is dead (no name, no connection) or stalled (too little
// moves for too long) is given up at once; a slow one that keeps moving is
// waited for, up to a generous overall limit. Cancellation ends either at
// any moment.

// Looking the host up, connecting and the TLS handshake: the framework's own
// default connection time-out. A name server that does not answer within it
// (a captive Wi-Fi, a router without its uplink) is as good as none.
inline constexpr std::chrono::milliseconds networkConnectTimeout { 30000 };

// Once connected, fewer than 100 bytes a second on average during 30 s is a
// stall: the framework's own limit for its streams. Any link that still works
// moves far more (a poor mobile link moves some kilobytes a second).
inline constexpr std::chrono::milliseconds networkStallTime { 30000 };
inline constexpr std::size_t networkStallBytesPerSecond = 100;

// The longest a web-service call may last while it keeps moving. The largest
// answers (the projects list, some megabytes) take about a minute at 40 KB/s;
// ten times that still ends an answer that drips just above the stall rate,
// which would otherwise hold the sync pool's one thread, and the page while an
// edit waits on the message thread, without end.
inline constexpr std::chrono::milliseconds webCallMaxDuration { std::chrono::minutes (10) };

// The longest a picture download may last while it keeps moving: a picture at
// the download cap (64 MiB) takes some 27 minutes at 40 KB/s.
inline constexpr std::chrono::milliseconds pictureFetchMaxDuration { std::chrono::minutes (30) };

// Sets the limits above on a request: the web service's or a picture's. The
// environment variable VELTRIX_TEST_NETWORK_TIME_DIVISOR (a whole number from
// 1 to 1000) divides every one of these times, and nothing else: tests run a
// slow link's cases in a fraction of the time, with sizes scaled alike.
void applyWebCallLimits (HttpFetchRequest& request);
void applyPictureFetchLimits (HttpFetchRequest& request);
