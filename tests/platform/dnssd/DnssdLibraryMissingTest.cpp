/*
 * Exercises the dnssd binding with its shared library released, never found, or replaced by a
 * library lacking the DNS-SD functions. In each case every wrapper must return its fallback
 * without touching its arguments, and BonjourService must refuse registration and start no thread.
 * BonjourDnsService must deallocate its reference exactly once, on the thread that destroys it,
 * whether or not it was started. Each case reloads libraryName afterwards so the next one starts
 * from a loaded library.
 */
#include "platform/dnssd/BonjourDnsService.h"
#include "platform/dnssd/BonjourService.h"
#include "platform/dnssd/DnssdLibrary.h"
#include "platform/dnssd/DnssdPollThread.h"
#include "network/AvahiBrowser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
namespace dnssd = quonx::dnssd;

// Records every deallocation, and on which thread.
std::atomic<int> deallocations { 0 };
std::atomic<juce::Thread::ThreadID> deallocatingThread { nullptr };
// Lets a test check that the deallocator got the very reference handed to BonjourDnsService.
std::atomic<DNSServiceRef> deallocatedReference { nullptr };

// Stands in for the library's deallocator and only records the call, because fakeReference must
// never reach a real deallocation.
void recordDeallocation (DNSServiceRef reference)
{
    deallocatedReference = reference;
    deallocatingThread = juce::Thread::getCurrentThreadId();
    ++deallocations;
}

// A reference no library ever made: only passed around, never dereferenced.
DNSServiceRef fakeReference()
{
    // Uses a function-local static, so every call returns the same non-null address and the checks
    // after DNSServiceRegister and serving can compare against it.
    static int storage = 0;
    return reinterpret_cast<DNSServiceRef> (&storage);
}

struct MissingLibrary
{
    const char* description;
    // Puts the binding into one missing state; each test reloads libraryName after calling it.
    std::function<void()> simulate;
};

// The ways the library can be missing: released (as at module unload), not
// installed, or a library without the DNS-SD functions in its place.
const MissingLibrary missingLibraries[] = {
    { "released", [] { dnssd::releaseDnssdLibrary(); } },
    { "not installed", [] { dnssd::loadDnssdLibraryFrom ("libveltrix-no-such-dnssd.so.1"); } },
    { "without the functions", [] { ASSERT_TRUE (dnssd::loadDnssdLibraryFrom ("libm.so.6")); } },
};

class DnssdLibraryMissing : public testing::Test
{
protected:
    static void SetUpTestSuite() { veltrix::test::silenceAvahiCompatibilityWarning(); }

    void SetUp() override
    {
        ASSERT_TRUE (dnssd::isDnssdLibraryLoaded()) << "the library was not opened when the module loaded";

        // Bind a few functions, so the cached addresses are there to be forgotten.
        TXTRecordRef record;
        dnssd::TXTRecordCreate (&record, 0, nullptr);
        ASSERT_NE (dnssd::TXTRecordGetBytesPtr (&record), nullptr);
        dnssd::TXTRecordDeallocate (&record);

        deallocations = 0;
        deallocatingThread = nullptr;
        deallocatedReference = nullptr;
    }

    void TearDown() override
    {
        // Reloads even when an ASSERT ended the test mid-loop before its own reload, so later
        // tests still find the library.
        EXPECT_TRUE (dnssd::loadDnssdLibraryFrom (dnssd::libraryName));
    }
};

TEST_F (DnssdLibraryMissing, EveryFunctionReturnsItsFallback)
{
    for (const auto& missing : missingLibraries)
    {
        SCOPED_TRACE (missing.description);
        missing.simulate();

        EXPECT_EQ (dnssd::DNSServiceRefSockFD (fakeReference()), -1);
        // This is the code the error table pairs with "Background daemon not running".
        EXPECT_EQ (dnssd::DNSServiceProcessResult (fakeReference()), -65563);
        dnssd::DNSServiceRefDeallocate (fakeReference()); // must not touch the reference

        // Starts from the fake reference so the check below shows that a failing
        // DNSServiceRegister leaves its out-parameter as it was.
        auto unchanged = fakeReference();
        bool replied = false;
        EXPECT_EQ (dnssd::DNSServiceRegister (&unchanged, 0, 0, "12345-Track", "_veltrix._udp", "local", nullptr,
                                              htons (9000), 0, nullptr,
                                              [] (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*,
                                                  const char*, const char*, void* context) { *static_cast<bool*> (context) = true; },
                                              &replied),
                   -65563);
        EXPECT_EQ (unchanged, fakeReference());
        EXPECT_FALSE (replied);

        TXTRecordRef record;
        // Fills the record with a fixed byte pattern and keeps a copy, so any write by the
        // fallbacks shows up in the memcmp checks.
        std::memset (&record, 0x5a, sizeof (record));
        TXTRecordRef pattern;
        std::memcpy (&pattern, &record, sizeof (record));
        dnssd::TXTRecordCreate (&record, 0, nullptr);
        EXPECT_EQ (std::memcmp (&record, &pattern, sizeof (record)), 0) << "TXTRecordCreate wrote the record";
        EXPECT_EQ (dnssd::TXTRecordGetLength (&record), 0);
        EXPECT_EQ (dnssd::TXTRecordGetBytesPtr (&record), nullptr);
        dnssd::TXTRecordDeallocate (&record);
        EXPECT_EQ (std::memcmp (&record, &pattern, sizeof (record)), 0) << "TXTRecordDeallocate touched the record";

        ASSERT_TRUE (dnssd::loadDnssdLibraryFrom (dnssd::libraryName));
    }
}

TEST_F (DnssdLibraryMissing, RegistrationFailsAsDaemonNotRunningWithoutAThread)
{
    for (const auto& missing : missingLibraries)
    {
        SCOPED_TRACE (missing.description);
        missing.simulate();

        std::atomic<int> replies { 0 };
        {
            quonx::BonjourService service ("_veltrix._udp", "12345-Track", "local");
            const auto result = service.registerService ([&] (const quonx::BonjourService&, const juce::Result&) { ++replies; },
                                                         htons (9000));

            EXPECT_TRUE (result.failed());
            // The missing library surfaces as the daemon-not-running text, the one
            // bonjourErrorText gives for the fallback code checked in the test above.
            EXPECT_EQ (result.getErrorMessage(), juce::String ("bonjour error: Background daemon not running"));
            EXPECT_FALSE (service.hasServiceThread());
            EXPECT_EQ (service.getServiceName(), juce::String ("12345-Track"));
        }
        // This is checked after the service is destroyed: the callback must never have run, not
        // even during teardown.
        EXPECT_EQ (replies.load(), 0);

        ASSERT_TRUE (dnssd::loadDnssdLibraryFrom (dnssd::libraryName));
    }
}

TEST_F (DnssdLibraryMissing, ServingDeallocatesItsReferenceExactlyOnce)
{
    dnssd::releaseDnssdLibrary(); // no socket to wait on: the thread holds the reference until it is let go

    struct Case
    {
        const char* description;
        bool start;
    };

    const Case cases[] = {
        { "started, then destroyed", true },
        { "never started", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        deallocations = 0;
        deallocatingThread = nullptr;

        {
            // Owns fakeReference with recordDeallocation as its deallocator, so the library's own
            // deallocator is never called on it.
            quonx::BonjourDnsService serving (fakeReference(), &recordDeallocation);

            if (c.start)
            {
                ASSERT_TRUE (serving.start());
                EXPECT_TRUE (quonx::DnssdPollThread::isRunning());
                juce::Thread::sleep (150); // let the thread settle into its wait
                EXPECT_EQ (deallocations.load(), 0);
            }
        }

        // There is one deallocation in both cases, made on the test thread that ran the destructor
        // rather than on the poll thread; in the started case, the earlier zero count shows
        // nothing was deallocated while serving.
        EXPECT_EQ (deallocations.load(), 1);
        EXPECT_EQ (deallocatedReference.load(), fakeReference());
        EXPECT_EQ (deallocatingThread.load(), juce::Thread::getCurrentThreadId());
        // The poll thread has ended along with its only served reference.
        EXPECT_FALSE (quonx::DnssdPollThread::isRunning());
    }
}
} // namespace
