// The built module on a bad network, through JUCE's hosting layer: a host that
// loads it signed in (a stored token), restores a selection, prepares it and
// unloads it again while its web service hangs, answers late, drips, resets or
// never answers a connection. A crash of the plug-in takes its host down, so
// each host is a child process (veltrix_vst3_release_host) and the test looks at
// how it ended: on its own, with status 0, the release within 2 s, nothing of
// the plug-in's left running.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "host/ChildProgram.h"
#include "host/ProcessTree.h"
#include "support/BlackHoledListener.h"
#include "support/FaultyWebService.h"
#include "support/NetworkFaultCases.h"
#include "support/TestHome.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using veltrix::test::BlackHoledListener;
using veltrix::test::ChildProgram;
using veltrix::test::FaultyWebService;
using veltrix::test::InstanceUse;
using veltrix::test::networkFaultCases;
using veltrix::test::answerEverything;
using veltrix::test::projectsAnswerWithPicture;
using veltrix::test::ServiceFault;

namespace
{
// What a host may wait for an instance's release.
constexpr int releaseLimitMs = 2000;

// How long the host holds a prepared instance before it unloads it.
constexpr int holdMs = 2000;

// A host still running after this long hangs; it is killed.
constexpr int hostLimitMs = 60000;

// A HOME of its own for one host, whose settings hold a stored sign-in.
juce::File hostHome (const juce::String& name)
{
    const auto home = veltrix::test::temporaryHome().getChildFile ("host-" + name);
    home.deleteRecursively();
    const auto settings = home.getChildFile (".Veltrix").getChildFile ("Veltrix.ini");
    settings.getParentDirectory().createDirectory();

    juce::XmlElement root ("PROPERTIES");
    auto* value = root.createNewChildElement ("VALUE");
    value->setAttribute ("name", "userToken");
    value->setAttribute ("val", "host-token");
    EXPECT_TRUE (root.writeTo (settings));
    return home;
}

std::string describeStatus (int status)
{
    if (status == -1)
        return "not started";
    if (WIFEXITED (status))
        return "exit " + std::to_string (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return "signal " + std::to_string (WTERMSIG (status)) + " (" + strsignal (WTERMSIG (status)) + ")";
    return "status " + std::to_string (status);
}

struct HostRun
{
    int status = -1;
    std::vector<std::string> lines;

    // The rest of the first line that starts with the word.
    std::optional<std::string> after (const std::string& word) const
    {
        for (const auto& line : lines)
            if (line.rfind (word + " ", 0) == 0)
                return line.substr (word.size() + 1);
        return std::nullopt;
    }

    std::string transcript() const
    {
        std::string text = "host ended with " + describeStatus (status) + "; it printed:";
        for (const auto& line : lines)
            text += "\n    " + line;
        return text;
    }
};

// Runs the release host (see Vst3ReleaseHost.cpp) with its own HOME, pointed at
// the service. `whilePrepared` runs once the instance is prepared, with the
// host's process id; it returns when the host is to release the instance.
HostRun runHost (const std::string& mode, const std::string& step, const juce::File& home, const std::string& serviceBase,
                 const std::function<void (pid_t)>& whilePrepared = {})
{
    const auto homePath = home.getFullPathName().toStdString();
    ChildProgram host (VELTRIX_VST3_RELEASE_HOST, { mode, step, std::to_string (hostLimitMs) },
                       { "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/.config",
                         "XDG_DOCUMENTS_DIR=" + homePath + "/Documents",
                         "VELTRIX_WEB_SERVICE_BASE=" + serviceBase, "AVAHI_COMPAT_NOWARN=1" });
    const auto pid = host.id();

    HostRun run;
    std::thread watchdog ([&] { run.status = host.waitForExit (hostLimitMs); });

    for (auto line = host.nextLine(); ! line.empty(); line = host.nextLine())
    {
        run.lines.push_back (line);
        if (line == "PREPARED")
        {
            if (whilePrepared)
                whilePrepared (pid);
            host.sendLine ("release");
        }
    }

    watchdog.join();
    return run;
}

// Waits until the hold time has passed since `since` and the condition holds
// (for at most the host's own limit). The condition is asked all along.
void holdUntil (std::chrono::steady_clock::time_point since, const std::function<bool()>& condition)
{
    for (;;)
    {
        const auto holds = condition();
        const auto now = std::chrono::steady_clock::now();
        if ((holds && now >= since + std::chrono::milliseconds (holdMs)) || now >= since + std::chrono::milliseconds (hostLimitMs))
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

// The host ended on its own with status 0, the release returned in time, and
// nothing the plug-in started is left: no process, none of its threads.
void expectCleanRelease (const HostRun& run)
{
    EXPECT_TRUE (WIFEXITED (run.status) && WEXITSTATUS (run.status) == 0) << run.transcript();
    EXPECT_FALSE (run.lines.empty() || run.lines.back() != "END") << run.transcript();

    const auto released = run.after ("RELEASED");
    ASSERT_TRUE (released.has_value()) << run.transcript();
    ::testing::Test::RecordProperty ("releaseMs", *released);
    ::testing::Test::RecordProperty ("scanMs", run.after ("SCANNED").value_or ("-"));
    EXPECT_LT (std::stoi (*released), releaseLimitMs) << run.transcript();

    EXPECT_EQ (run.after ("PROCESSES").value_or ("<missing>"), "none") << run.transcript();

    // The threads that came with the module are gone with it.
    const auto namesIn = [&run] (const std::string& word)
    {
        std::vector<std::string> names;
        for (const auto& name : juce::StringArray::fromTokens (run.after (word).value_or ("").c_str(), ",", ""))
            names.push_back (name.toStdString());
        return names;
    };
    const auto left = veltrix::test::threadsLeftBehind (namesIn ("THREADS"), namesIn ("STARTING THREADS"));
    EXPECT_TRUE (left.empty()) << "left running: " << ::testing::PrintToString (left) << "; " << run.transcript();
}

//==============================================================================
struct Vst3NetworkFault : ::testing::TestWithParam<veltrix::test::NetworkFaultParam> {};
} // namespace

// Loaded signed in with a restored account-mode selection, prepared, unloaded
// 2 s later with a request in flight; or, as a host's plug-in scan does,
// constructed and released at once.
TEST_P (Vst3NetworkFault, TheHostUnloadsTheInstanceInTimeAndLivesOn)
{
    const auto& [fault, step] = GetParam();

    FaultyWebService service (fault.api);
    answerEverything (service, fault);

    std::optional<BlackHoledListener> blackHole;
    if (fault.blackHoled)
    {
        blackHole.emplace();
        ASSERT_TRUE (blackHole->dropsConnections()) << "the listener's queue is not full";
    }
    const auto base = fault.blackHoled ? blackHole->baseUrl() : service.baseUrl();

    const auto home = hostHome (veltrix::test::networkFaultParamName ({ GetParam(), 0 }));
    const auto run = runHost ("account", step == InstanceUse::scan ? "scan" : "prepare", home, base, [&] (pid_t)
    {
        const auto* held = fault.heldRequest();
        holdUntil (std::chrono::steady_clock::now(), [&] { return held == nullptr || service.requestsFor (held) > 0; });
    });

    expectCleanRelease (run);

    if (step == InstanceUse::prepare && fault.heldRequest() != nullptr)
        EXPECT_GE (service.requestsFor (fault.heldRequest()), 1u) << "the fault was never reached";
}

INSTANTIATE_TEST_SUITE_P (FaultTable, Vst3NetworkFault,
                          ::testing::ValuesIn (veltrix::test::networkFaultParams()),
                          veltrix::test::networkFaultParamName);

// The selected track's picture is a local file address naming a FIFO, which
// nobody ever writes: the download neither waits for a writer nor holds up
// the unload.
TEST (Vst3NetworkFaultFile, APictureAddressNamingAFifoHoldsNothingUp)
{
    const auto home = hostHome ("fifo");
    const auto fifo = home.getChildFile ("picture.jpg");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    FaultyWebService service;
    answerEverything (service, networkFaultCases[0]);
    service.answer ("/api/v1/projects", 200, projectsAnswerWithPicture ("file://" + fifo.getFullPathName().toStdString()));

    const auto run = runHost ("account", "prepare", home, service.baseUrl(), [&] (pid_t)
    {
        holdUntil (std::chrono::steady_clock::now(), [&] { return service.requestsFor ("/api/v1/projects") > 0; });
    });

    expectCleanRelease (run);
    EXPECT_GE (service.requestsFor ("/api/v1/projects"), 1u);
}

// Local mode, signed in, the service hanging: the LAN receiver listens soon
// after the prepare all the same. Its port is the first free one from 9000 on,
// so it is found as the listening port the host's process holds.
TEST (Vst3NetworkFaultLocal, TheLanReceiverListensWithin2sOfPrepareWhileTheServiceHangs)
{
    FaultyWebService service (ServiceFault::hanging());
    const auto home = hostHome ("local");

    std::optional<long long> listeningAfterMs;
    std::vector<int> ports;
    const auto run = runHost ("local", "prepare", home, service.baseUrl(), [&] (pid_t host)
    {
        const auto prepared = std::chrono::steady_clock::now();
        holdUntil (prepared, [&]
        {
            if (! listeningAfterMs.has_value())
            {
                ports = veltrix::test::listeningPortsHeldBy (host, 9000, 9998);
                if (! ports.empty())
                    listeningAfterMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - prepared).count();
            }
            return listeningAfterMs.has_value();
        });
    });

    ASSERT_TRUE (listeningAfterMs.has_value()) << "the receiver never listened; " << run.transcript();
    ::testing::Test::RecordProperty ("listeningAfterMs", (int) *listeningAfterMs);
    EXPECT_LE (*listeningAfterMs, releaseLimitMs) << run.transcript();
    EXPECT_EQ (ports.size(), 1u);
    EXPECT_GE (service.requestsFor ("/api/v1/me"), 1u) << "the service was never asked";
    expectCleanRelease (run);
}
