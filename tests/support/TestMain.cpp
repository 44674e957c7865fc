#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TestHome.h"
#include "support/X11ErrorHandler.h"

// Every test executable runs with JUCE's message manager on the main thread and
// with HOME pointed at a throw-away folder, so no test touches the real user's
// settings or documents. X errors are reported, not fatal, as under a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    veltrix::test::useTemporaryHome();
    juce::ScopedJuceInitialiser_GUI juce;
    veltrix::test::tolerateX11Errors();
    const int result = RUN_ALL_TESTS();
    return result;
}
