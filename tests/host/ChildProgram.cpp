/*
 * Starts a program with posix_spawn, joins its standard input and output to two pipes, and talks
 * to it line by line. The pipes are close-on-exec, so in the child only the ends duplicated onto
 * descriptors 0 and 1 survive. The parent keeps the write end of one pipe and the read end of the
 * other, the latter as a FILE for getline. waitForExit and killNow reap the child and set
 * processId to 0, so later calls to them do nothing.
 */
#include "host/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace veltrix::test
{
ChildProgram::ChildProgram (const std::string& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment)
{
    int toChild[2], fromChild[2];
    if (pipe2 (toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2 (fromChild, O_CLOEXEC) != 0)
    {
        close (toChild[0]);
        close (toChild[1]);
        return;
    }

    // The given variables replace inherited ones of the same name (the first
    // of two same-named entries is the one a program sees).
    const auto nameOf = [] (const std::string& v) { return v.substr (0, v.find ('=')); };
    // Given variables come first, then each inherited one whose name none of them uses; for
    // example, when HOME=/tmp/x is given, the inherited HOME is left out.
    std::vector<std::string> variables (environment.begin(), environment.end());
    for (auto** v = environ; *v != nullptr; ++v)
    {
        bool given = false;
        for (const auto& e : environment)
            given = given || nameOf (e) == nameOf (*v);
        if (! given)
            variables.emplace_back (*v);
    }

    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);
    std::vector<char*> argv { const_cast<char*> (program.c_str()) };
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    // On failure processId is 0, so waitForExit returns -1 and killNow does nothing.
    if (posix_spawn (&processId, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        processId = 0;

    posix_spawn_file_actions_destroy (&actions);
    // The child's ends are closed here, so the output pipe reaches end of file once the child
    // ends; after a failed start, reads end at once.
    close (toChild[0]);
    close (fromChild[1]);
    input = toChild[1];
    output = fdopen (fromChild[0], "r");
}

ChildProgram::~ChildProgram()
{
    // The child is killed and reaped first, then both pipe ends the test holds are released.
    killNow();

    if (output != nullptr)
        fclose (output);
    if (input >= 0)
        close (input);
}

std::string ChildProgram::nextLine()
{
    if (output == nullptr)
        return {};

    char* line = nullptr;
    size_t capacity = 0;
    const auto length = getline (&line, &capacity, output);
    // getline gives -1 at end of file, which yields an empty string, the same as an empty line
    // does.
    std::string text (line != nullptr && length > 0 ? std::string (line, (size_t) length) : std::string());
    std::free (line);

    // Both kinds of line end are stripped, so "ok\r\n" gives "ok".
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool ChildProgram::sendLine (const std::string& text)
{
    // A program that has ended makes the write fail instead of ending this one.
    static const auto ignoreBrokenPipes = signal (SIGPIPE, SIG_IGN);
    (void) ignoreBrokenPipes;

    if (input < 0)
        return false;

    const auto line = text + "\n";
    // The loop runs until every byte is out, since write may take only part of the line;
    // interrupted writes are retried.
    for (size_t written = 0; written < line.size();)
    {
        const auto n = write (input, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += (size_t) n;
    }
    return true;
}

void ChildProgram::closeInput()
{
    if (input >= 0)
        close (input);
    input = -1;
}

int ChildProgram::waitForExit (int timeoutMs)
{
    if (processId <= 0)
        return -1;

    int status = 0;
    // The child is polled every 10 ms; with a 25 ms time-out, the checks come at 0, 10, 20 and 30
    // ms, and then it is killed.
    for (int waited = 0;; waited += 10)
    {
        const auto ended = waitpid (processId, &status, WNOHANG);
        if (ended == processId)
            break;
        if (ended < 0)
            return -1;
        if (waited >= timeoutMs)
        {
            kill (processId, SIGKILL);
            // The killed child is reaped, so its status can be returned and no zombie is left.
            waitpid (processId, &status, 0);
            break;
        }
        usleep (10000);
    }

    // processId is cleared so that a second wait returns -1.
    processId = 0;
    return status;
}

void ChildProgram::killNow()
{
    if (processId > 0)
    {
        kill (processId, SIGKILL);
        // The process is waited for so that it is reaped before processId is cleared.
        waitpid (processId, nullptr, 0);
        processId = 0;
    }
}
} // namespace veltrix::test
