// The framework's child processes as the plug-in's JUCE starts them: what a
// program writes comes back through the pipe (standard error only when asked
// for), its exit code is reported, it is found on PATH and sees this process's
// environment, and a program that cannot be run is a failed start rather than
// a started process that ends at once.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace
{
struct Run
{
    bool started = false;
    bool ended = false;
    juce::String output;
    juce::uint32 exitCode = 0;
};

// Starts the program, waits for it to end (killing it after 20 s) and reads
// everything it wrote to the pipe.
Run run (const juce::StringArray& arguments, int streamFlags)
{
    Run result;
    juce::ChildProcess process;
    result.started = process.start (arguments, streamFlags);

    if (! result.started)
        return result;

    result.ended = process.waitForProcessToFinish (20000);

    if (! result.ended)
    {
        process.kill();
        process.waitForProcessToFinish (5000);
        return result;
    }

    result.output = process.readAllProcessOutput();
    result.exitCode = process.getExitCode();
    return result;
}

constexpr int both = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr;
} // namespace

TEST (ChildProcess, ReadsTheProgramsOutputAndReportsItsExitCode)
{
    struct Case { juce::StringArray arguments; const char* output; juce::uint32 exitCode; };
    const Case cases[] = {
        { { "/bin/sh", "-c", "echo out; exit 3" }, "out\n", 3 },
        // Found on PATH, with the first argument as given.
        { { "sh", "-c", "echo \"$0\"" }, "sh\n", 0 },
        // Empty arguments are left out.
        { { "sh", "-c", "echo \"$0 $1\"", "", "zero", "one" }, "zero one\n", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" | ").toStdString());
        const auto result = run (c.arguments, both);
        ASSERT_TRUE (result.started);
        ASSERT_TRUE (result.ended);
        EXPECT_EQ (result.output, c.output);
        EXPECT_EQ (result.exitCode, c.exitCode);
    }
}

TEST (ChildProcess, TheProgramSeesThisProcesssEnvironment)
{
    ::setenv ("VELTRIX_CHILD_PROCESS_PROBE", "seen by the child", 1);
    const auto result = run ({ "/bin/sh", "-c", "echo \"$VELTRIX_CHILD_PROCESS_PROBE\"" }, both);
    ::unsetenv ("VELTRIX_CHILD_PROCESS_PROBE");

    ASSERT_TRUE (result.started);
    ASSERT_TRUE (result.ended);
    EXPECT_EQ (result.output, "seen by the child\n");
}

TEST (ChildProcess, EachStreamReachesThePipeOnlyWhenAskedFor)
{
    struct Case { int flags; const char* output; };
    const Case cases[] = {
        { juce::ChildProcess::wantStdOut, "out\n" },
        { juce::ChildProcess::wantStdErr, "err\n" },
        { both, "out\nerr\n" },
        { 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("stream flags " + std::to_string (c.flags));
        const auto result = run ({ "/bin/sh", "-c", "echo out; echo err >&2" }, c.flags);
        ASSERT_TRUE (result.started);
        ASSERT_TRUE (result.ended);
        EXPECT_EQ (result.output, c.output);
        EXPECT_EQ (result.exitCode, 0u);
    }
}

TEST (ChildProcess, AProgramThatCannotBeRunIsAFailedStart)
{
    juce::TemporaryFile notExecutable;
    ASSERT_TRUE (notExecutable.getFile().replaceWithText ("#!/bin/sh\necho ran\n"));
    ASSERT_TRUE (notExecutable.getFile().setExecutePermission (false));

    const juce::StringArray programs[] = {
        { "veltrix-no-such-program" },
        { notExecutable.getFile().getFullPathName() },
    };

    for (const auto& program : programs)
    {
        SCOPED_TRACE (program[0].toStdString());
        juce::ChildProcess process;
        EXPECT_FALSE (process.start (program, both));
        EXPECT_FALSE (process.isRunning());
        // A start wrongly reported must not leave its process behind.
        process.waitForProcessToFinish (20000);
    }
}
