// The framework's child processes as the plug-in's JUCE starts them: what a
// program writes comes back through the pipe (standard error only when asked
// for), its exit code is reported, it is found on PATH and sees this process's
// environment, a program that cannot be run is a failed start rather than
// a started process that ends at once, and the program inherits its standard
// streams and its own pipe, nothing else of this process.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "support/DescriptorListing.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

namespace
{
// Descriptors this process holds without close-on-exec, as a host holds its
// files, sockets and pipes: a file, a socket and both ends of a pipe.
struct InheritableDescriptors
{
    InheritableDescriptors()
    {
        file = ::open ("/dev/null", O_RDONLY);
        socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (::pipe (pipeEnds) != 0)
            pipeEnds[0] = pipeEnds[1] = -1;
    }

    ~InheritableDescriptors()
    {
        for (const int fd : { file, socket, pipeEnds[0], pipeEnds[1] })
            if (fd >= 0)
                ::close (fd);
    }

    bool allOpen() const { return file >= 0 && socket >= 0 && pipeEnds[0] >= 0 && pipeEnds[1] >= 0; }

    int file = -1, socket = -1, pipeEnds[2] = { -1, -1 };
};

// True when the reader sees the end of the pipe (every write end closed)
// within the time-out.
bool seesTheEnd (int reader, int timeoutMs)
{
    pollfd entry { reader, POLLIN, 0 };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        if (::poll (&entry, 1, 100) > 0)
        {
            char byte;
            const auto got = ::read (reader, &byte, 1);
            if (got == 0)
                return true;
        }
    }
    return false;
}
} // namespace

TEST (ChildProcess, TheProgramInheritsItsStandardStreamsAndNothingElse)
{
    const InheritableDescriptors held;
    ASSERT_TRUE (held.allOpen());

    struct Case { int flags; bool stderrToPipe; };
    const Case cases[] = { { juce::ChildProcess::wantStdOut, false }, { both, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("stream flags " + std::to_string (c.flags));
        const auto result = run ({ "/bin/sh", "-c", juce::String ("exec ") + veltrix::test::listOwnDescriptorsCommand }, c.flags);
        ASSERT_TRUE (result.started);
        ASSERT_TRUE (result.ended);
        ASSERT_EQ (result.exitCode, 0u) << result.output;

        const auto descriptors = veltrix::test::descriptorsListed (result.output);
        const auto described = veltrix::test::describeDescriptors (descriptors);
        EXPECT_TRUE (descriptors.upper_bound (2) == descriptors.end()) << "inherited:\n" << described;

        // Its output goes to its own pipe (stderr too, when asked for).
        ASSERT_EQ (descriptors.count (1), 1u) << described;
        EXPECT_EQ (descriptors.at (1).rfind ("pipe:", 0), 0u) << described;
        ASSERT_EQ (descriptors.count (2), 1u) << described;
        if (c.stderrToPipe)
            EXPECT_EQ (descriptors.at (2), descriptors.at (1)) << described;
        else
            EXPECT_EQ (descriptors.at (2), "/dev/null") << described;
    }
}

// The host holds a pipe to another program of its own; a program started
// meanwhile must not hold its write end, or the host's reader would see the
// end only when that program ends.
TEST (ChildProcess, AReaderOfTheHostSeesTheEndWhileAProgramStartedMeanwhileRuns)
{
    InheritableDescriptors held;
    ASSERT_TRUE (held.allOpen());

    juce::ChildProcess longRunning;
    ASSERT_TRUE (longRunning.start ({ "sleep", "60" }, 0));

    ::close (held.pipeEnds[1]);
    held.pipeEnds[1] = -1;
    const bool ended = seesTheEnd (held.pipeEnds[0], 10000);

    EXPECT_TRUE (longRunning.isRunning());
    longRunning.kill();
    longRunning.waitForProcessToFinish (20000);
    EXPECT_TRUE (ended) << "the program started meanwhile holds the write end";
}

// Two programs at once, as a host starts its own programs on its own threads
// (here with a plain posix_spawnp, which closes nothing): the reader of a
// program started through the framework sees its end as soon as that program
// ends, whatever the other programs started meanwhile, so none of them can
// have the framework's pipe.
TEST (ChildProcess, TheReaderSeesTheEndWhileTheHostStartsProgramsOfItsOwn)
{
    std::atomic<bool> reading { true }, hostStopped { false };
    std::vector<pid_t> started;   // by the host's thread; ended after the check

    std::thread hostThread ([&]
    {
        char sleep[] = "sleep", seconds[] = "60";
        char* argv[] = { sleep, seconds, nullptr };
        while (reading && started.size() < 400)
        {
            pid_t id = 0;
            if (::posix_spawnp (&id, "sleep", nullptr, nullptr, argv, environ) == 0)
                started.push_back (id);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        hostStopped = true;
    });

    // Should a program of the host hold the framework's pipe, the read below
    // would wait for it: the watchdog then ends them all, so the test ends.
    std::atomic<bool> done { false }, watchdogFired { false };
    std::thread watchdog ([&]
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (done)
            return;

        watchdogFired = true;
        reading = false;
        while (! hostStopped)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        for (const auto id : started)
            ::kill (id, SIGKILL);   // reaped below
    });

    int slowReads = 0;
    int reads = 0;
    for (; reads < 100 && ! watchdogFired; ++reads)
    {
        juce::ChildProcess quick;
        if (! quick.start ({ "/bin/sh", "-c", "echo out" }, juce::ChildProcess::wantStdOut))
        {
            ADD_FAILURE() << "no start";
            break;
        }
        const auto began = std::chrono::steady_clock::now();
        const auto output = quick.readAllProcessOutput();
        if (std::chrono::steady_clock::now() - began > std::chrono::seconds (10) || output != "out\n")
            ++slowReads;
        quick.waitForProcessToFinish (20000);
        if (slowReads > 0)
            break;
    }

    done = true;
    reading = false;
    hostThread.join();
    watchdog.join();
    for (const auto id : started)
    {
        ::kill (id, SIGKILL);
        ::waitpid (id, nullptr, 0);
    }

    EXPECT_FALSE (watchdogFired) << "a read waited for a program the host started";
    EXPECT_EQ (slowReads, 0) << "after " << reads << " reads";
    EXPECT_GT (started.size(), 0u);
}
