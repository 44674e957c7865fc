#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/ClosedWebService.h"
#include "support/TestHome.h"
#include "support/TestSystemBus.h"
#include "support/X11ErrorHandler.h"

#include <cstring>

namespace
{
// A death test's child runs the executable again with this flag; it keeps to
// its parent's folder, which the parent removes.
bool isDeathTestChild (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_internal_run_death_test", 31) == 0)
            return true;

    return false;
}
} // namespace

// Every test executable runs with JUCE's message manager on the main thread and
// with HOME pointed at a throw-away folder, so no test touches the real user's
// settings or documents, and with the web service on a closed loopback port,
// so no test reaches the real one, and with the tests' own system bus, so
// nothing is announced on a DNS-SD daemon of the machine. The folder goes when
// the process ends, unless a test failed. X errors are reported, not fatal, as
// under a host.
int main (int argc, char** argv)
{
    veltrix::test::defaultToClosedWebService();
    veltrix::test::useTestSystemBus();

    if (isDeathTestChild (argc, argv))
        veltrix::test::adoptTemporaryHome();
    else
        veltrix::test::useTemporaryHome();

    testing::InitGoogleTest (&argc, argv);
    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        veltrix::test::tolerateX11Errors();
        result = RUN_ALL_TESTS();
    }
    veltrix::test::finishTemporaryHome (result == 0);
    return result;
}
