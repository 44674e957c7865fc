#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrix::test
{
// Base of the tests that need an X display (windows on the desktop, the
// desktop's displays, mouse input sources). Without DISPLAY they are skipped,
// unless VELTRIX_REQUIRE_DISPLAY is set (as the test script does once it has
// started Xvfb): then a missing display is a failure.
class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == '\0')
        {
            if (std::getenv ("VELTRIX_REQUIRE_DISPLAY") != nullptr)
                FAIL() << "VELTRIX_REQUIRE_DISPLAY is set but DISPLAY is not: "
                          "start one with eval \"$(bash scripts/test-display.sh start)\"";

            GTEST_SKIP() << "no X display (DISPLAY is not set); run "
                            "eval \"$(bash scripts/test-display.sh start)\" first";
        }
    }
};
} // namespace veltrix::test
