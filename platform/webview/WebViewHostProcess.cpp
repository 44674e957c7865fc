#include "platform/webview/WebViewHostProcess.h"

#include "platform/webview/WebViewMessage.h"

#include "platform/threading/ThreadBody.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace
{
constexpr int programChannel = 3;           // the socket's descriptor in the program
constexpr int waitForEndMilliseconds = 5000;

std::string describe (const char* what, int errorNumber)
{
    return std::string (what) + ": " + std::strerror (errorNumber);
}

// Starts the program with nothing of this process but the socket end (as
// descriptor 3), its error output and its environment.
pid_t spawn (const std::string& program, const std::vector<std::string>& arguments, int channel, std::string& error)
{
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, channel, programChannel);
    posix_spawn_file_actions_addclosefrom_np (&actions, programChannel + 1);

    // A host may block or ignore signals on its threads; the program starts plain.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t id = 0;
    const auto result = posix_spawn (&id, program.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
    {
        error = describe (("cannot start " + program).c_str(), result);
        return 0;
    }

    return id;
}
} // namespace

WebViewHostProcess::WebViewHostProcess (const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        ReportHandler reportHandler,
                                        EndHandler endHandler)
    : onReport (std::move (reportHandler)),
      onEnd (std::move (endHandler))
{
    int ends[2] = { -1, -1 };

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = describe ("cannot make the web view's socket", errno);
        return;
    }

    // The program's end is moved above the standard descriptors and the one it
    // becomes, so placing it as descriptor 3 is always a real copy.
    const int programEnd = fcntl (ends[1], F_DUPFD_CLOEXEC, programChannel + 1);
    close (ends[1]);

    if (programEnd < 0)
    {
        error = describe ("cannot make the web view's socket", errno);
        close (ends[0]);
        return;
    }

    processId = spawn (program, arguments, programEnd, error);
    close (programEnd);

    if (processId <= 0)
    {
        processId = 0;
        close (ends[0]);
        return;
    }

    socket = ends[0];
    reader = std::thread ([this] { readReports(); });
}

WebViewHostProcess::~WebViewHostProcess()
{
    if (socket >= 0)
        shutdown (socket, SHUT_RDWR);   // the reader sees the end; the program reads its end

    if (reader.joinable())
        reader.join();

    if (socket >= 0)
        close (socket);

    waitForTheEnd();
}

bool WebViewHostProcess::send (const nlohmann::json& command)
{
    if (socket < 0)
        return false;

    const auto line = encodeWebViewMessage (command);
    const std::lock_guard<std::mutex> lock (sending);
    return sendWebViewLine (socket, line);
}

void WebViewHostProcess::readReports()
{
    // A report that cannot be taken (no memory for it, say) ends the reading
    // as the program's end does; no exception leaves the thread.
    runThreadBody ([this]
    {
        WebViewMessageReader messages;
        char buffer[65536];

        for (;;)
        {
            const auto got = ::read (socket, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0 || ! messages.append (buffer, (std::size_t) got, [this] (const nlohmann::json& report) { onReport (report); }))
                break;
        }
    });

    runThreadBody ([this]
    {
        if (onEnd)
            onEnd();
    });
}

void WebViewHostProcess::waitForTheEnd()
{
    if (processId <= 0)
        return;

    // A descriptor for the process lets the wait block with a time limit.
    const auto handle = (int) syscall (SYS_pidfd_open, processId, 0);

    if (handle >= 0)
    {
        pollfd ended { handle, POLLIN, 0 };
        int result = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitForEndMilliseconds);

        do
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            result = poll (&ended, 1, (int) std::max<long long> (0, left));
        }
        while (result < 0 && errno == EINTR);

        if (result == 0)
            kill (processId, SIGKILL);

        close (handle);
    }
    else
    {
        kill (processId, SIGKILL);
    }

    int status = 0;
    while (waitpid (processId, &status, 0) < 0 && errno == EINTR) {}
    processId = 0;
}
