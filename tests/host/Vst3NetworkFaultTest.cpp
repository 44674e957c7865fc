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
#include "support/ResolverShim.h"
#include "support/TestHome.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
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
// the service, with the further environment given. `whilePrepared` runs once
// the instance is prepared, with the host (its lines up to then are in the
// run); it returns when the host is to release the instance.
HostRun runHost (const std::string& mode, const std::string& step, const juce::File& home, const std::string& serviceBase,
                 const std::function<void (ChildProgram&)>& whilePrepared = {},
                 const std::vector<std::string>& environment = {})
{
    const auto homePath = home.getFullPathName().toStdString();
    std::vector<std::string> variables { "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/.config",
                                         "XDG_DOCUMENTS_DIR=" + homePath + "/Documents",
                                         "VELTRIX_WEB_SERVICE_BASE=" + serviceBase, "AVAHI_COMPAT_NOWARN=1" };
    variables.insert (variables.end(), environment.begin(), environment.end());
    ChildProgram host (VELTRIX_VST3_RELEASE_HOST, { mode, step, std::to_string (hostLimitMs) }, variables);

    HostRun run;
    std::thread watchdog ([&] { run.status = host.waitForExit (hostLimitMs); });

    for (auto line = host.nextLine(); ! line.empty(); line = host.nextLine())
    {
        run.lines.push_back (line);
        if (line == "PREPARED")
        {
            if (whilePrepared)
                whilePrepared (host);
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

// The threads of the test resolver that still hold a lookup left out.
std::vector<std::string> withoutHeldLookups (std::vector<std::string> names)
{
    names.erase (std::remove (names.begin(), names.end(), veltrix::test::heldLookupThreadName), names.end());
    return names;
}

// The host ended on its own with status 0, the release returned in time, and
// nothing the plug-in started is left: no process, none of its threads (but
// name lookups the test resolver still holds, when `lookupsMayBeHeld`).
void expectCleanRelease (const HostRun& run, bool lookupsMayBeHeld = false)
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
    const auto after = lookupsMayBeHeld ? withoutHeldLookups (namesIn ("THREADS")) : namesIn ("THREADS");
    const auto left = veltrix::test::threadsLeftBehind (after, namesIn ("STARTING THREADS"));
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
    const auto run = runHost ("account", step == InstanceUse::scan ? "scan" : "prepare", home, base, [&] (ChildProgram&)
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

    const auto run = runHost ("account", "prepare", home, service.baseUrl(), [&] (ChildProgram&)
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
    const auto run = runHost ("local", "prepare", home, service.baseUrl(), [&] (ChildProgram& host)
    {
        const auto prepared = std::chrono::steady_clock::now();
        holdUntil (prepared, [&]
        {
            if (! listeningAfterMs.has_value())
            {
                ports = veltrix::test::listeningPortsHeldBy (host.id(), 9000, 9998);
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

//==============================================================================
// The web service named by a host name whose lookup the test resolver holds
// (support/ResolverShim.c, preloaded into the host), as a DNS server that does
// not answer holds it (a captive Wi-Fi, a router without its uplink), or
// answers late: the host scans the module (construct and release at once) or
// loads it, works 2 s and unloads it, in no more than a second longer than on
// a machine without a network (the lookup fails at once), and lives on while
// the lookups the module left behind end, also when they are answered after
// the release (timed from it) and after the module's shutdown.
namespace
{
struct ResolverCase
{
    const char* name;
    const char* delay;                // how the resolver answers (see ResolverShim.h)
    int answerAfterReleaseMs = -1;    // or: held until this long after the release
};

inline void PrintTo (const ResolverCase& fault, std::ostream* out) { *out << fault.name; }

const ResolverCase resolverCases[] = {
    { "NeverAnswers", "never" },
    { "AnswersAfter3s", "3000" },
    { "AnswersAt50msAfterTheRelease", "never", 50 },
    { "AnswersAt1sAfterTheRelease", "never", 1000 },
    { "AnswersAt3sAfterTheRelease", "never", 3000 },
};

using ResolverParam = std::tuple<ResolverCase, InstanceUse>;

std::vector<ResolverParam> resolverParams()
{
    std::vector<ResolverParam> params;
    for (const auto& fault : resolverCases)
        for (const auto use : { InstanceUse::scan, InstanceUse::prepare })
            params.emplace_back (fault, use);
    return params;
}

std::string resolverParamName (const ::testing::TestParamInfo<ResolverParam>& info)
{
    return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) == InstanceUse::scan ? "_Scan" : "_Prepare");
}

// A host whose web service is named by the held name.
HostRun runWithResolver (InstanceUse use, const std::string& delay, int answerAfterReleaseMs, int servicePort, const juce::String& homeName)
{
    std::vector<std::string> environment { std::string ("LD_PRELOAD=") + VELTRIX_RESOLVER_SHIM,
                                           std::string ("VELTRIX_RESOLVER_SHIM_NAME=") + veltrix::test::heldServiceName,
                                           "VELTRIX_RESOLVER_SHIM_DELAY=" + delay };
    if (answerAfterReleaseMs >= 0)
        environment.push_back ("VELTRIX_TEST_ANSWER_LOOKUPS_AFTER_RELEASE_MS=" + std::to_string (answerAfterReleaseMs));

    const auto base = std::string ("http://") + veltrix::test::heldServiceName + ":" + std::to_string (servicePort);
    return runHost ("account", use == InstanceUse::scan ? "scan" : "prepare", hostHome (homeName), base, [] (ChildProgram&)
    {
        holdUntil (std::chrono::steady_clock::now(), [] { return true; });
    }, environment);
}

// The host's time spent in the plug-in: looking into the module, loading the
// instance, releasing it and shutting down (which closes the module).
int pluginTimeMs (const HostRun& run)
{
    int total = 0;
    for (const auto* step : { "SCANNED", "LOADED", "RELEASED", "UNLOADED" })
        total += std::stoi (run.after (step).value_or ("100000"));
    return total;
}

struct Vst3ResolverFault : ::testing::TestWithParam<ResolverParam> {};
} // namespace

TEST_P (Vst3ResolverFault, TheHostUnloadsTheInstanceAsFastAsOfflineAndLivesOn)
{
    const auto& [fault, use] = GetParam();

    FaultyWebService service;
    answerEverything (service, networkFaultCases[0]);

    const auto offline = runWithResolver (use, "fail", -1, service.port(), "offline");
    expectCleanRelease (offline);

    const auto run = runWithResolver (use, fault.delay, fault.answerAfterReleaseMs, service.port(), fault.name);
    expectCleanRelease (run, true);
    ::testing::Test::RecordProperty ("pluginMs", pluginTimeMs (run));
    ::testing::Test::RecordProperty ("offlinePluginMs", pluginTimeMs (offline));
    EXPECT_LE (pluginTimeMs (run), pluginTimeMs (offline) + 1000) << run.transcript() << "\noffline: " << offline.transcript();

    // The lookups were under way when the instance went, and none reached the service.
    EXPECT_GE (std::stoi (run.after ("HELD LOOKUPS").value_or ("0")), 1) << run.transcript();
    EXPECT_EQ (service.receivedPaths().size(), 0u);

    // Answered after the release, the lookups ended while the host lived on,
    // and no thread of theirs is left.
    if (fault.answerAfterReleaseMs >= 0)
    {
        ASSERT_TRUE (run.after ("LATER THREADS").has_value()) << run.transcript();
        EXPECT_EQ (run.after ("LATER THREADS"), run.after ("STARTING THREADS")) << run.transcript();
    }
}

INSTANTIATE_TEST_SUITE_P (ResolverTable, Vst3ResolverFault, ::testing::ValuesIn (resolverParams()), resolverParamName);

//==============================================================================
// A slow but steady link: answers far larger than the link moves within the
// limits' times come whole, and once. The module's network time limits are
// divided by 20 (VELTRIX_TEST_NETWORK_TIME_DIVISOR) and the sizes with them:
// a 2 MiB projects answer and a 6 MiB picture at 40 KiB/s would take 51 s and
// 154 s; here they take 2.6 s and 7.7 s, against a connect time-out and a
// stall time of 1.5 s. And a download that stalls is given up at the stall time.
namespace
{
constexpr int slowLinkTimeDivisor = 20;
constexpr int slowLinkBytesPerSecond = 40 * 1024;
constexpr std::size_t mebibyte = 1024 * 1024;

const std::vector<std::string> slowLinkEnvironment { "VELTRIX_TEST_NETWORK_TIME_DIVISOR=" + std::to_string (slowLinkTimeDivisor) };

// Asks the host what the instance keeps until `done` holds for the answer or
// the time runs out; the last answer.
std::string savedStateWhen (ChildProgram& host, const std::function<bool (const std::string&)>& done, int limitMs)
{
    std::string saved;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (! host.sendLine ("state"))
            break;
        saved = host.nextLine();
        if (done (saved))
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return saved;
}

constexpr const char* pictureAndProjectKept = "SAVED PICTURES i1 PROJECT yes";

struct SlowLinkCase
{
    const char* name;
    const char* path;     // the address whose answer comes slowly
    std::size_t bytes;    // its size (the answer padded to it)
};

inline void PrintTo (const SlowLinkCase& c, std::ostream* out) { *out << c.name; }

const SlowLinkCase slowLinkCases[] = {
    { "ProjectsAnswerOf2MiB", "/api/v1/projects", 2 * mebibyte / slowLinkTimeDivisor },
    { "PictureOf6MiB", "/files/i1.jpg", 6 * mebibyte / slowLinkTimeDivisor },
};

struct Vst3SlowLink : ::testing::TestWithParam<SlowLinkCase> {};
} // namespace

TEST_P (Vst3SlowLink, AnAnswerThatKeepsComingAt40KiBPerSecondIsReadWholeOnce)
{
    const auto& slow = GetParam();

    FaultyWebService service;
    answerEverything (service, networkFaultCases[0]);
    service.fault (slow.path, ServiceFault::dripping (slowLinkBytesPerSecond, slow.bytes));

    std::string saved;
    const auto run = runHost ("account", "prepare", hostHome (slow.name), service.baseUrl(), [&] (ChildProgram& host)
    {
        saved = savedStateWhen (host, [] (const std::string& s) { return s == pictureAndProjectKept; }, 40000);
    }, slowLinkEnvironment);

    expectCleanRelease (run);
    EXPECT_EQ (saved, pictureAndProjectKept) << run.transcript();
    EXPECT_EQ (service.requestsFor (slow.path), 1u);
    EXPECT_EQ (service.answersSentWhole (slow.path), 1u);
    EXPECT_EQ (service.answersCutShort (slow.path), 0u);
}

INSTANTIATE_TEST_SUITE_P (SlowLinkTable, Vst3SlowLink, ::testing::ValuesIn (slowLinkCases));

TEST (Vst3SlowLinkStall, APictureDownloadThatStallsIsGivenUpAtTheStallTime)
{
    // 10 bytes a second: below the stall rate of 100 bytes a second.
    FaultyWebService service;
    answerEverything (service, networkFaultCases[0]);
    service.fault ("/files/i1.jpg", ServiceFault::dripping (10, 64 * 1024));

    std::optional<long long> givenUpAfterMs;
    const auto run = runHost ("account", "prepare", hostHome ("stall"), service.baseUrl(), [&] (ChildProgram&)
    {
        ASSERT_TRUE (service.waitForRequests ("/files/i1.jpg", 1, 30000));
        const auto asked = std::chrono::steady_clock::now();
        holdUntil (asked, [&]
        {
            if (! givenUpAfterMs.has_value() && service.answersCutShort ("/files/i1.jpg") > 0)
                givenUpAfterMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - asked).count();
            return givenUpAfterMs.has_value();
        });
    }, slowLinkEnvironment);

    expectCleanRelease (run);
    ASSERT_TRUE (givenUpAfterMs.has_value()) << "the stalled download went on";
    ::testing::Test::RecordProperty ("givenUpAfterMs", (int) *givenUpAfterMs);
    const auto stallMs = 30000 / slowLinkTimeDivisor;
    EXPECT_GE (*givenUpAfterMs, stallMs - 300);
    EXPECT_LE (*givenUpAfterMs, stallMs + 3000);
}
