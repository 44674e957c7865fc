#include "network/AvahiBrowser.h"
#include "platform/dnssd/BonjourService.h"
#include "platform/dnssd/DnssdLibrary.h"

#include <gtest/gtest.h>

#include "support/TestHome.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace
{
// Points this process's D-Bus system bus address elsewhere for the lifetime of
// the object: the DNS-SD library then finds no daemon, whatever runs on the
// machine's own bus.
class ScopedSystemBusAddress
{
public:
    explicit ScopedSystemBusAddress (const juce::String& address)
    {
        if (const char* old = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"))
            previous = std::string (old);

        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.toRawUTF8(), 1);
    }

    ~ScopedSystemBusAddress()
    {
        if (previous)
            ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", previous->c_str(), 1);
        else
            ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    std::optional<std::string> previous;
};

// A message bus of this test's own, on which no avahi-daemon runs. The daemon
// is ended with its starter, even when the starter crashes (the kernel sends it
// SIGTERM when the starting thread ends), and its socket lies in the test's
// temporary HOME, which goes with the test process.
class PrivateMessageBus
{
public:
    PrivateMessageBus()
    {
        const auto folder = veltrix::test::temporaryHome().getChildFile ("private-bus");
        folder.createDirectory();
        socket = folder.getNonexistentChildFile ("bus", ".socket", false);

        const std::string addressArgument = "--address=unix:path=" + socket.getFullPathName().toStdString();
        const char* const arguments[] = { "dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          addressArgument.c_str(), nullptr };
        const pid_t starter = ::getpid();

        daemon = ::fork();

        if (daemon == 0)
        {
            // Only async-signal-safe calls between fork and exec.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);

            if (::getppid() != starter)
                ::_exit (127);

            ::execvp (arguments[0], const_cast<char* const*> (arguments));
            ::_exit (127);
        }

        if (daemon < 0)
            return;

        // The socket appears once the daemon listens.
        for (int i = 0; i < 400 && ! socket.exists() && isRunning(); ++i)
            juce::Thread::sleep (50);

        if (socket.exists())
            address = "unix:path=" + socket.getFullPathName();
    }

    ~PrivateMessageBus()
    {
        if (daemon > 0)
        {
            ::kill (daemon, SIGTERM);
            ::waitpid (daemon, nullptr, 0);
        }

        socket.deleteFile();
    }

    // Empty when the daemon did not come up.
    juce::String address;

private:
    // Reaps a daemon that has ended, so its id is never signalled again.
    bool isRunning()
    {
        if (::waitpid (daemon, nullptr, WNOHANG) == 0)
            return true;

        daemon = -1;
        return false;
    }

    juce::File socket;
    pid_t daemon = -1;
};

// The library reads the system bus address once per process, so each case runs
// in a fresh child process (the whole test binary started again, running only
// that case), where it registers once against its own bus address.
class BonjourWithoutDaemon : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        veltrix::test::silenceAvahiCompatibilityWarning();
        GTEST_FLAG_SET (death_test_style, "threadsafe");
    }

    // The real library, finding no daemon: it refuses with its own code, not
    // the fallback of a missing library; no thread starts and nothing crashes.
    // Writes what happened to stderr; exit code 0 when all of it held.
    static int registerOnce()
    {
        if (! quonx::dnssd::isDnssdLibraryLoaded())
        {
            std::fprintf (stderr, "the library is not loaded\n");
            return 1;
        }

        std::atomic<int> replies { 0 };
        bool threadStarted = false;
        juce::Result result = juce::Result::ok();
        {
            quonx::BonjourService service ("_veltrix._udp", "12345-Track", "local");
            result = service.registerService ([&] (const quonx::BonjourService&, const juce::Result&) { ++replies; },
                                              htons (9000));
            threadStarted = service.hasServiceThread();
        }

        std::fprintf (stderr, "registration %s: %s, service thread %s, %d replies\n",
                      result.wasOk() ? "accepted" : "refused", result.getErrorMessage().toRawUTF8(),
                      threadStarted ? "started" : "not started", replies.load());

        return result.failed() && ! threadStarted && replies.load() == 0 ? 0 : 1;
    }
};

const char* const refusedAsUnknown = "registration refused: bonjour error: Unknown, service thread not started, 0 replies";

TEST_F (BonjourWithoutDaemon, NoMessageBus)
{
    EXPECT_EXIT (
        {
            const int code = [] {
                const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("veltrix-no-bus", ".socket");
                ScopedSystemBusAddress bus ("unix:path=" + nowhere.getFullPathName());
                return registerOnce();
            }();
            std::exit (code);
        },
        testing::ExitedWithCode (0), refusedAsUnknown);
}

TEST_F (BonjourWithoutDaemon, MessageBusWithoutAvahi)
{
    EXPECT_EXIT (
        {
            const int code = [] {
                PrivateMessageBus privateBus;

                if (privateBus.address.isEmpty())
                {
                    std::fprintf (stderr, "dbus-daemon did not start\n");
                    return 1;
                }

                ScopedSystemBusAddress bus (privateBus.address);
                return registerOnce();
            }();
            std::exit (code);
        },
        testing::ExitedWithCode (0), refusedAsUnknown);
}
} // namespace
