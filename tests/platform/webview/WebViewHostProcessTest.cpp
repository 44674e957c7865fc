// The web view layer without a display: the message framing, the process
// start (only the socket reaches the program), reports and the end of the
// program, and what the view component shows when its program is missing or
// stops.

#include "platform/webview/WebViewComponent.h"
#include "platform/webview/WebViewHostProcess.h"
#include "platform/webview/WebViewMessage.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using veltrix::test::runMessageLoopUntil;

TEST (WebViewMessage, LinesBecomeMessagesWhateverTheReadsCutThem)
{
    const auto text = encodeWebViewMessage ({ { "report", "loaded" }, { "url", "http://127.0.0.1:1/a\nb" } })
                    + encodeWebViewMessage ({ { "command", "focus" } });
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 2);

    for (std::size_t cut = 0; cut <= text.size(); ++cut)
    {
        WebViewMessageReader reader;
        std::vector<nlohmann::json> got;
        const auto keep = [&] (const nlohmann::json& m) { got.push_back (m); };

        ASSERT_TRUE (reader.append (text.data(), cut, keep));
        ASSERT_TRUE (reader.append (text.data() + cut, text.size() - cut, keep));
        ASSERT_EQ (got.size(), 2u) << "cut at " << cut;
        EXPECT_EQ (got[0]["url"], "http://127.0.0.1:1/a\nb");
        EXPECT_EQ (got[1]["command"], "focus");
    }
}

TEST (WebViewMessage, AStreamThatBreaksTheRulesEndsTheConversation)
{
    struct Case { std::string bytes; const char* why; };
    const Case cases[] = {
        { "not json\n", "not JSON" },
        { "[1,2]\n", "not an object" },
        { "\"text\"\n", "not an object" },
        { std::string (webViewMessageLimit + 1, 'x'), "a line over the limit, without its end" },
        { "{\"a\":\"" + std::string (webViewMessageLimit, 'x') + "\"}\n", "a whole line over the limit" },
    };

    for (const auto& c : cases)
    {
        WebViewMessageReader reader;
        int handled = 0;
        EXPECT_FALSE (reader.append (c.bytes.data(), c.bytes.size(), [&] (const nlohmann::json&) { ++handled; })) << c.why;
        EXPECT_EQ (handled, 0) << c.why;

        const std::string good = "{\"report\":\"closeRequest\"}\n";
        EXPECT_FALSE (reader.append (good.data(), good.size(), [&] (const nlohmann::json&) { ++handled; })) << c.why;
        EXPECT_EQ (handled, 0) << c.why;
    }
}

namespace
{
void ignoreSignal (int) {}
} // namespace

// A line far larger than the socket's buffer, sent while the other side reads
// it in small pieces and signals keep interrupting the blocked sender: it
// arrives whole and alone. A socket whose other end is closed gives false
// instead of ending the process with SIGPIPE.
TEST (WebViewMessage, ALineIsSentWholeThroughPartialWritesAndInterruptions)
{
    int ends[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    setsockopt (ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof (small));

    // No SA_RESTART: an interrupted send returns EINTR to its caller.
    struct sigaction quiet {}, previous {};
    quiet.sa_handler = ignoreSignal;
    sigemptyset (&quiet.sa_mask);
    ASSERT_EQ (sigaction (SIGUSR1, &quiet, &previous), 0);

    const nlohmann::json message { { "report", "loaded" }, { "url", std::string (webViewMessageLimit / 2, 'u') } };
    const auto line = encodeWebViewMessage (message);
    std::atomic<bool> sending { true };
    bool sent = false;
    std::thread sender ([&]
    {
        sent = sendWebViewLine (ends[0], line);
        sending = false;
        shutdown (ends[0], SHUT_WR);   // the reader sees the end, whatever was sent
    });
    const auto senderThread = sender.native_handle();

    std::vector<nlohmann::json> got;
    WebViewMessageReader reader;
    std::size_t received = 0;
    char piece[1000];
    int interruptions = 0;

    while (received < line.size())
    {
        if (sending)
        {
            pthread_kill (senderThread, SIGUSR1);
            ++interruptions;
        }

        const auto n = ::read (ends[1], piece, sizeof (piece));
        if (n <= 0)
            break;

        received += (std::size_t) n;
        ASSERT_TRUE (reader.append (piece, (std::size_t) n, [&] (const nlohmann::json& m) { got.push_back (m); }));
    }

    sender.join();
    sigaction (SIGUSR1, &previous, nullptr);
    EXPECT_TRUE (sent);
    EXPECT_GT (interruptions, 0);
    EXPECT_EQ (received, line.size());
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0], message);
    close (ends[0]);
    close (ends[1]);

    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    close (ends[1]);
    EXPECT_FALSE (sendWebViewLine (ends[0], line));
    close (ends[0]);
}

namespace
{
struct Reports
{
    void add (const nlohmann::json& report)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        list.push_back (report);
    }

    std::vector<nlohmann::json> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return list;
    }

    std::mutex mutex;
    std::vector<nlohmann::json> list;
    std::atomic<int> ends { 0 };
};
} // namespace

namespace
{
std::map<int, std::string> descriptorsOf (pid_t process)
{
    std::map<int, std::string> found;
    const auto folder = juce::File ("/proc/" + juce::String (process) + "/fd");

    for (const auto& entry : folder.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false))
    {
        char target[512] = {};
        const auto length = readlink (entry.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        found[entry.getFileName().getIntValue()] = std::string (target, length > 0 ? (size_t) length : 0);
    }

    return found;
}
} // namespace

// The program gets the socket as descriptor 3, /dev/null as input and output,
// and nothing else of this process: not even a descriptor opened without
// close-on-exec. Closing ends it, even when it never reads its socket.
TEST (WebViewHostProcess, TheProgramGetsOnlyItsSocketAndEndsWhenClosed)
{
    const int leaky = open ("/dev/null", O_RDONLY);   // deliberately without O_CLOEXEC
    ASSERT_GE (leaky, 0);

    Reports reports;
    pid_t id = 0;
    {
        WebViewHostProcess process ("/bin/sleep", { "600" }, [&] (const nlohmann::json& r) { reports.add (r); },
                                    [&] { ++reports.ends; });
        ASSERT_TRUE (process.isStarted()) << process.getError();
        id = process.getProcessId();
        ASSERT_GT (id, 0);

        // Right after exec the program may still hold a file of its own start-up
        // (the C library's locale data) for a moment; what it inherited stays.
        // An inherited extra descriptor never goes, so this wait then fails.
        std::map<int, std::string> descriptors;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            descriptors = descriptorsOf (id);
            return juce::File ("/proc/" + juce::String (id) + "/exe").getLinkedTarget().getFileName() == "sleep"
                   && descriptors.size() == 4;
        }, 20000));

        ASSERT_EQ (descriptors.size(), 4u);
        EXPECT_EQ (descriptors[0], "/dev/null");
        EXPECT_EQ (descriptors[1], "/dev/null");
        EXPECT_EQ (descriptors[2], descriptorsOf (getpid())[2]);
        EXPECT_EQ (descriptors[3].rfind ("socket:[", 0), 0u) << descriptors[3];
    }
    close (leaky);

    EXPECT_NE (kill (id, 0), 0) << "the program still exists";
    EXPECT_EQ (reports.ends.load(), 1);
    EXPECT_TRUE (reports.get().empty());
}

TEST (WebViewHostProcess, CommandsAndReportsTravelAsLines)
{
    Reports reports;
    const std::string script =
        "read -r line; printf '{\"report\":\"echo\",\"line\":%s}\\n' \"$line\"; "
        "read -r line; printf '{\"report\":\"echo\",\"line\":%s}\\n' \"$line\"";
    {
        // The shell reads and writes its socket as its input and output.
        WebViewHostProcess process ("/bin/sh", { "-c", "exec <&3 >&3; " + script },
                                    [&] (const nlohmann::json& r) { reports.add (r); },
                                    [&] { ++reports.ends; });
        ASSERT_TRUE (process.isStarted()) << process.getError();
        ASSERT_TRUE (process.send ({ { "command", "load" }, { "url", "http://127.0.0.1:1/\u00e9" } }));
        ASSERT_TRUE (process.send ({ { "command", "size" }, { "width", 800 }, { "height", 600 } }));

        ASSERT_TRUE (runMessageLoopUntil ([&] { return reports.ends.load() == 1; }, 20000));
        EXPECT_FALSE (process.send ({ { "command", "focus" } }));   // the program has gone
    }

    const auto got = reports.get();
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0]["line"], (nlohmann::json { { "command", "load" }, { "url", "http://127.0.0.1:1/\u00e9" } }));
    EXPECT_EQ (got[1]["line"], (nlohmann::json { { "command", "size" }, { "width", 800 }, { "height", 600 } }));
    EXPECT_EQ (reports.ends.load(), 1);
}

TEST (WebViewHostProcess, AProgramThatCannotStartSaysWhy)
{
    WebViewHostProcess process ("/nonexistent/web-view-host", {}, [] (const nlohmann::json&) {}, [] {});
    EXPECT_FALSE (process.isStarted());
    EXPECT_NE (process.getError().find ("/nonexistent/web-view-host"), std::string::npos) << process.getError();
    EXPECT_FALSE (process.send ({ { "command", "focus" } }));
}

TEST (WebViewComponentProblems, AMissingOrStoppedProgramIsShownNotWaitedFor)
{
    const auto missing = veltrix::test::temporaryHome().getChildFile ("no-such-web-view-host");
    WebViewComponent withoutProgram (WebViewComponent::Options{}, missing);
    EXPECT_TRUE (withoutProgram.getProblem().contains ("missing")) << withoutProgram.getProblem();
    EXPECT_TRUE (withoutProgram.getProblem().contains (missing.getFullPathName())) << withoutProgram.getProblem();
    EXPECT_EQ (withoutProgram.getHostProcessId(), 0);
    withoutProgram.goToURL ("http://127.0.0.1:1/");   // nothing to send to: no effect

    // A program that ends at once (it is no web view host at all).
    WebViewComponent stopping (WebViewComponent::Options{}, juce::File ("/bin/true"));
    EXPECT_TRUE (stopping.getProblem().isEmpty()) << stopping.getProblem();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stopping.getProblem().isNotEmpty(); }, 20000));
    EXPECT_TRUE (stopping.getProblem().contains ("stopped")) << stopping.getProblem();
    EXPECT_EQ (stopping.getHostProcessId(), 0);
}
