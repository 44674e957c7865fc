// These tests talk to a real avahi-daemon: the tests' own, on their own bus,
// serving only a loopback (scripts/test-daemons.sh; the test programs never
// use the machine's system bus, see support/TestSystemBus.h). The runner
// starts both before the tests and stops them after. Without them the tests
// are skipped, unless VELTRIX_REQUIRE_AVAHI is set (as the runner does), in
// which case they fail.
// They never start or stop a daemon themselves, so they may run in parallel.

#include "network/AvahiBrowser.h"
#include "platform/dnssd/BonjourDnsService.h"
#include "platform/dnssd/BonjourService.h"
#include "platform/dnssd/DnssdLibrary.h"
#include "platform/dnssd/DnssdPollThread.h"
#include "support/ThreadWakeUps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace
{
using veltrix::test::BrowsedService;
using veltrix::test::browseUntil;
using veltrix::test::withName;

const juce::String serviceType ("_veltrix._udp");

// One reply of the library, as the registration callback saw it.
struct Reply
{
    bool ok;
    juce::String error, name, type, domain, threadName;
};

// Collects the replies, which arrive on the service thread.
class ReplyLog
{
public:
    quonx::BonjourService::RegistrationCallback callback()
    {
        return [this] (const quonx::BonjourService& service, const juce::Result& result) {
            auto* thread = juce::Thread::getCurrentThread();
            const std::lock_guard<std::mutex> lock (mutex);
            replies.push_back ({ result.wasOk(), result.getErrorMessage(), service.getServiceName(),
                                 service.getServiceType(), service.getDomain(),
                                 thread != nullptr ? thread->getThreadName() : juce::String() });
            changed.notify_all();
        };
    }

    // The first reply, waiting for it up to the time-out.
    std::optional<Reply> first (int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! replies.empty(); });
        return replies.empty() ? std::nullopt : std::optional<Reply> (replies.front());
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> replies;
};

// An instance id as the plug-in draws them, so parallel runs do not collide.
juce::String instanceName (const juce::String& title)
{
    return juce::String (juce::Random::getSystemRandom().nextInt ({ 10000, 50000 })) + "-" + title;
}

uint16_t somePort()
{
    return (uint16_t) juce::Random::getSystemRandom().nextInt ({ 20000, 30000 });
}

bool listedWithPort (const std::vector<BrowsedService>& services, const juce::String& name, int port)
{
    for (const auto& service : withName (services, name))
        if (service.port == port)
            return true;

    return false;
}

bool notListed (const std::vector<BrowsedService>& services, const juce::String& name)
{
    return withName (services, name).empty();
}

class BonjourServiceWithDaemon : public testing::Test
{
protected:
    static void SetUpTestSuite() { veltrix::test::silenceAvahiCompatibilityWarning(); }

    void SetUp() override
    {
        if (veltrix::test::avahiDaemonIsRunning())
            return;

        if (veltrix::test::avahiDaemonIsRequired())
            FAIL() << "VELTRIX_REQUIRE_AVAHI is set but " << veltrix::test::noTestAvahiDaemon;
        else
            GTEST_SKIP() << veltrix::test::noTestAvahiDaemon;
    }
};

TEST_F (BonjourServiceWithDaemon, AdvertisesNameAndPortUntilDestroyed)
{
    const auto name = instanceName ("Track");
    const auto port = somePort();
    ReplyLog replies;

    auto service = std::make_unique<quonx::BonjourService> (serviceType, name, "local");
    const auto result = service->registerService (replies.callback(), htons (port));
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (service->hasServiceThread());

    // The daemon confirms on the DNS-SD thread, reporting what it registered.
    const auto reply = replies.first();
    ASSERT_TRUE (reply.has_value()) << "no reply from the daemon";
    EXPECT_TRUE (reply->ok) << reply->error;
    EXPECT_EQ (reply->name, name);
    EXPECT_EQ (reply->type, serviceType + ".");
    EXPECT_EQ (reply->domain, juce::String ("local."));
    EXPECT_EQ (reply->threadName, juce::String ("quonx_Bonjour"));
    EXPECT_EQ (service->getServiceName(), name);

    std::vector<BrowsedService> listed;
    ASSERT_TRUE (browseUntil (serviceType, [&] (const auto& services) {
        listed = withName (services, name);
        return listedWithPort (services, name, port);
    })) << "avahi-browse does not list " << name;

    for (const auto& entry : listed)
    {
        EXPECT_EQ (entry.port, port);
        EXPECT_EQ (entry.type, serviceType);
        EXPECT_EQ (entry.domain, juce::String ("local"));
        EXPECT_TRUE (entry.txt.isEmpty()) << entry.txt;
    }

    service.reset();
    EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return notListed (services, name); }))
        << name << " is still advertised after the service was destroyed";
}

TEST_F (BonjourServiceWithDaemon, ReRegisteringUnderANewNameOnTheSamePort)
{
    // As a rename of the local track does: the old service goes, then the new one comes.
    const auto id = instanceName ("");
    const auto oldName = id + "Track";
    const auto newName = id + "Drums";
    const auto port = somePort();

    auto service = std::make_unique<quonx::BonjourService> (serviceType, oldName, "local");
    ASSERT_TRUE (service->registerService ([] (const auto&, const auto&) {}, htons (port)).wasOk());
    ASSERT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return listedWithPort (services, oldName, port); }));

    service.reset();
    service = std::make_unique<quonx::BonjourService> (serviceType, newName, "local");
    ASSERT_TRUE (service->registerService ([] (const auto&, const auto&) {}, htons (port)).wasOk());

    EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) {
        return listedWithPort (services, newName, port) && notListed (services, oldName);
    })) << "expected only " << newName << " on port " << port;
}

TEST_F (BonjourServiceWithDaemon, RegisteringAgainEndsTheEarlierRegistration)
{
    const auto name = instanceName ("Track");
    const auto firstPort = somePort();
    const auto secondPort = (uint16_t) (firstPort + 1);

    quonx::BonjourService service (serviceType, name, "local");
    ASSERT_TRUE (service.registerService ([] (const auto&, const auto&) {}, htons (firstPort)).wasOk());
    ASSERT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return listedWithPort (services, name, firstPort); }));

    ASSERT_TRUE (service.registerService ([] (const auto&, const auto&) {}, htons (secondPort)).wasOk());

    EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) {
        return listedWithPort (services, name, secondPort) && ! listedWithPort (services, name, firstPort);
    })) << "expected " << name << " on port " << secondPort << " only";
}

TEST_F (BonjourServiceWithDaemon, LongNamesAreCutToOneLabelOnACharacterBoundary)
{
    // The instance id and its dash take 6 bytes, leaving 57 of the label's 63
    // for the title: 57 ASCII characters, or 28 two-byte ones (a 29th would
    // need 64 bytes, and half of one is not a character).
    struct Case
    {
        const char* description;
        juce::String title, titleKept;
    };

    const auto eAcute = juce::String::fromUTF8 ("\xc3\xa9");
    const Case cases[] = {
        { "ASCII", juce::String::repeatedString ("x", 80), juce::String::repeatedString ("x", 57) },
        { "two-byte characters", juce::String::repeatedString (eAcute, 40), juce::String::repeatedString (eAcute, 28) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto name = instanceName (c.title);
        ASSERT_EQ (name.indexOf (c.title), 6);
        const auto expected = name.substring (0, 6) + c.titleKept;

        ReplyLog replies;
        quonx::BonjourService service (serviceType, name, "local");
        const auto result = service.registerService (replies.callback(), htons (somePort()));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto reply = replies.first();
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE (reply->ok) << reply->error;
        EXPECT_EQ (reply->name, expected);

        EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return ! withName (services, expected).empty(); }))
            << "avahi-browse does not list " << expected;
    }
}

// Threads of this process with the DNS-SD thread's name.
long dnssdThreads()
{
    const auto threads = veltrix::test::wakeUpsOfThisProcess();
    return std::count_if (threads.begin(), threads.end(), [] (const auto& t) { return t.name == quonx::DnssdPollThread::threadName; });
}

// Several registrations, as several instances in one host make them: each is
// advertised with its own port and confirmed on the one DNS-SD thread they
// share, and each goes from the network when its service is destroyed, the
// others staying; the thread ends with the last of them.
TEST_F (BonjourServiceWithDaemon, SeveralRegistrationsShareOneThreadAndEndOneByOne)
{
    constexpr int count = 4;
    std::vector<juce::String> names;
    std::vector<uint16_t> ports;
    std::vector<std::unique_ptr<ReplyLog>> replies;
    std::vector<std::unique_ptr<quonx::BonjourService>> services;

    for (int i = 0; i < count; ++i)
    {
        names.push_back (instanceName ("Track " + juce::String (i)));
        ports.push_back ((uint16_t) (somePort() + i));
        replies.push_back (std::make_unique<ReplyLog>());
        services.push_back (std::make_unique<quonx::BonjourService> (serviceType, names.back(), "local"));
        const auto result = services.back()->registerService (replies.back()->callback(), htons (ports.back()));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    EXPECT_EQ (dnssdThreads(), 1);

    for (int i = 0; i < count; ++i)
    {
        const auto reply = replies[(size_t) i]->first();
        ASSERT_TRUE (reply.has_value()) << "no reply for " << names[(size_t) i];
        EXPECT_TRUE (reply->ok) << reply->error;
        EXPECT_EQ (reply->name, names[(size_t) i]);
        EXPECT_EQ (reply->threadName, juce::String (quonx::DnssdPollThread::threadName));
    }

    ASSERT_TRUE (browseUntil (serviceType, [&] (const auto& services) {
        for (int i = 0; i < count; ++i)
            if (! listedWithPort (services, names[(size_t) i], ports[(size_t) i]))
                return false;
        return true;
    })) << "avahi-browse does not list all " << count << " services";

    for (int i = 0; i < count; ++i)
    {
        services[(size_t) i].reset();
        EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) {
            if (! notListed (services, names[(size_t) i]))
                return false;
            for (int later = i + 1; later < count; ++later)
                if (! listedWithPort (services, names[(size_t) later], ports[(size_t) later]))
                    return false;
            return true;
        })) << names[(size_t) i] << " is still advertised, or a later service went with it";
        EXPECT_EQ (quonx::DnssdPollThread::isRunning(), i < count - 1);
    }

    EXPECT_EQ (dnssdThreads(), 0);
}

// A registration made directly through the bound library, served by the
// DNS-SD thread, with a deallocator that records its calls.
std::atomic<int> serviceDeallocations { 0 };
std::atomic<juce::Thread::ThreadID> serviceDeallocatingThread { nullptr };

void countAndDeallocate (DNSServiceRef reference)
{
    serviceDeallocatingThread = juce::Thread::getCurrentThreadId();
    ++serviceDeallocations;
    quonx::dnssd::DNSServiceRefDeallocate (reference);
}

TEST_F (BonjourServiceWithDaemon, ServingWaitsOnTheSocketAndEndsWithOneDeallocation)
{
    const auto name = instanceName ("Track");
    const auto port = somePort();
    std::atomic<int> replies { 0 };

    DNSServiceRef reference = nullptr;
    ASSERT_EQ (quonx::dnssd::DNSServiceRegister (
                   &reference, 0, 0, name.toRawUTF8(), serviceType.toRawUTF8(), "local", nullptr, htons (port), 0, nullptr,
                   [] (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*, const char*, void* context) {
                       ++*static_cast<std::atomic<int>*> (context);
                   },
                   &replies),
               0);
    ASSERT_NE (reference, nullptr);

    serviceDeallocations = 0;
    {
        quonx::BonjourDnsService serving (reference, &countAndDeallocate);
        ASSERT_TRUE (serving.start());
        EXPECT_TRUE (quonx::DnssdPollThread::isRunning());

        // The daemon's replies are processed while it is served.
        ASSERT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return listedWithPort (services, name, port); }));
        for (int i = 0; i < 150 && replies.load() == 0; ++i)
            juce::Thread::sleep (100);
        EXPECT_GT (replies.load(), 0);
        EXPECT_EQ (serviceDeallocations.load(), 0);
    }

    // Let go by the thread, which ended, and deallocated once by the destructor.
    EXPECT_EQ (serviceDeallocations.load(), 1);
    EXPECT_EQ (serviceDeallocatingThread.load(), juce::Thread::getCurrentThreadId());
    EXPECT_FALSE (quonx::DnssdPollThread::isRunning());

    EXPECT_TRUE (browseUntil (serviceType, [&] (const auto& services) { return notListed (services, name); }));
}
} // namespace
