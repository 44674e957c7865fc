#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrix::test
{
// A program started by a test, with its standard output on a pipe to the test
// and its input on a pipe it reads to its end. Killed (SIGKILL) when this goes.
class ChildProgram
{
public:
    explicit ChildProgram (const std::string& program,
                           const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& environment = {});
    ~ChildProgram();

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    pid_t id() const noexcept { return processId; }

    // The next line of its output, without the line end; empty at the end.
    std::string nextLine();

    // Writes the text and a line end to its input; false when it no longer reads.
    bool sendLine (const std::string& text);

    // Ends its input (a program that reads to the end of its input then ends).
    void closeInput();

    void killNow();

    // Waits up to the time-out for it to end, then kills it; its wait status
    // (see waitpid), or -1 when it was never started or has been waited for.
    int waitForExit (int timeoutMs);

private:
    pid_t processId = 0;
    int input = -1;
    FILE* output = nullptr;
};
} // namespace veltrix::test
