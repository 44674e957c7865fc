#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A running web view host program (see WebViewHostMain.cpp) and the socket to it.
//
// The program is started with exec (posix_spawn), with the socket's other end as
// its descriptor 3, /dev/null as input and output, this process's error output,
// and no other descriptor of this process. One thread reads its reports with
// blocking reads and hands each to onReport; at the end of the stream (the
// program ended, or this object is going) it calls onEnd once. Neither is
// called after the destructor has returned.
class WebViewHostProcess
{
public:
    using ReportHandler = std::function<void (const nlohmann::json& report)>;
    using EndHandler = std::function<void()>;

    WebViewHostProcess (const std::string& program,
                        const std::vector<std::string>& arguments,
                        ReportHandler onReport,
                        EndHandler onEnd);

    // Closes the socket, which ends the program; waits a few seconds for it and
    // kills it if it is still there.
    ~WebViewHostProcess();

    WebViewHostProcess (const WebViewHostProcess&) = delete;
    WebViewHostProcess& operator= (const WebViewHostProcess&) = delete;

    // Whether the program was started; otherwise getError() says why.
    bool isStarted() const noexcept { return processId > 0; }
    const std::string& getError() const noexcept { return error; }
    pid_t getProcessId() const noexcept { return processId; }

    // Sends one command. False when the program is gone.
    bool send (const nlohmann::json& command);

private:
    void readReports();
    void waitForTheEnd();

    ReportHandler onReport;
    EndHandler onEnd;
    int socket = -1;
    pid_t processId = 0;
    std::string error;
    std::mutex sending;
    std::thread reader;
};
