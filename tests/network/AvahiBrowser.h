#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace veltrix::test
{
// One resolved service as avahi-browse reports it.
struct BrowsedService
{
    juce::String name; // unescaped
    juce::String type;
    juce::String domain;
    int port = 0;
    juce::String txt;
};

// Runs "avahi-browse -t -r -p <type>" and returns the resolved services.
std::vector<BrowsedService> browseServices (const juce::String& type);

// Browses until the predicate holds for the listed services or the time-out
// passes; returns whether it held.
bool browseUntil (const juce::String& type,
                  const std::function<bool (const std::vector<BrowsedService>&)>& done,
                  int timeoutMs = 15000);

// The services of that name among those listed.
std::vector<BrowsedService> withName (const std::vector<BrowsedService>& services, const juce::String& name);

// Whether avahi-daemon answers on the system bus and is ready to publish
// (the tests' own bus, or none: support/TestSystemBus.h).
bool avahiDaemonIsRunning();

// What a test says when it does not: how to start the tests' daemons.
inline constexpr const char* noTestAvahiDaemon =
    "no avahi-daemon of the tests answers (VELTRIX_TEST_SYSTEM_BUS); "
    "start one with eval \"$(bash scripts/test-daemons.sh start)\"";

// Whether the runner promised the daemons (VELTRIX_REQUIRE_AVAHI set and not
// "0"): tests that need them then fail instead of being skipped.
bool avahiDaemonIsRequired();

// Quietens the compatibility library's warning about itself.
void silenceAvahiCompatibilityWarning();
} // namespace veltrix::test
