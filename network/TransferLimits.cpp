/*
 * Sets the time-outs of web-service calls and picture downloads, each time divided by an optional
 * test divisor.
 */
#include "network/TransferLimits.h"

#include <juce_core/juce_core.h>

namespace
{
std::chrono::milliseconds::rep timeDivisor()
{
    const auto divisor = juce::SystemStats::getEnvironmentVariable ("VELTRIX_TEST_NETWORK_TIME_DIVISOR", {}).getIntValue();
    // A value outside 1 to 1000, or text that is no number (read as 0), keeps the real times; a
    // divisor of 10 turns the 30 s connect time-out into 3 s.
    return divisor >= 1 && divisor <= 1000 ? divisor : 1;
}

void applyLimits (HttpFetchRequest& request, std::chrono::milliseconds maxDuration)
{
    const auto divisor = timeDivisor();
    request.connectTimeout = networkConnectTimeout / divisor;
    request.stallTime = networkStallTime / divisor;
    request.stallBytesPerSecond = networkStallBytesPerSecond;
    request.maxDuration = maxDuration / divisor;
}
} // namespace

void applyWebCallLimits (HttpFetchRequest& request)
{
    applyLimits (request, webCallMaxDuration);
}

void applyPictureFetchLimits (HttpFetchRequest& request)
{
    applyLimits (request, pictureFetchMaxDuration);
}
