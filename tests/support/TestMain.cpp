#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TestHome.h"

// Every test executable runs with JUCE's message manager on the main thread and
// with HOME pointed at a throw-away folder, so no test touches the real user's
// settings or documents.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    veltrix::test::useTemporaryHome();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    return result;
}
