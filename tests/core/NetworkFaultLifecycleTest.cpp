// The processor itself on a bad network (also built with the sanitizers, which
// cannot go into the module): constructed signed in with a restored
// account-mode selection, prepared, and destroyed 2 s later with a request in
// flight; or constructed and destroyed at once, as a host's plug-in scan does.
// The destruction returns within 2 s, nothing runs against the destroyed
// processor afterwards, and none of its threads is left.

#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "host/ProcessTree.h"
#include "support/BlackHoledListener.h"
#include "support/FakeWebService.h"
#include "support/NetworkFaultCases.h"
#include "support/ResolverShim.h"
#include "support/StateBlob.h"
#include "support/TestHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

using namespace veltrix::test;

namespace
{
// What a host may wait for an instance's destruction.
constexpr juce::uint32 destructionLimitMs = 2000;

// How long the instance runs before it is destroyed.
constexpr int holdMs = 2000;

void storeSignIn()
{
    juce::XmlElement root ("PROPERTIES");
    auto* value = root.createNewChildElement ("VALUE");
    value->setAttribute ("name", "userToken");
    value->setAttribute ("val", "fault-token");
    const auto file = settingsFile();
    file.getParentDirectory().deleteRecursively();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (root.writeTo (file));
}

struct ProcessorNetworkFault : ::testing::TestWithParam<NetworkFaultParam> {};
} // namespace

TEST_P (ProcessorNetworkFault, DestructionReturnsInTimeAndLeavesNothingRunning)
{
    const auto& [fault, step] = GetParam();

    auto service = std::make_unique<FaultyWebService> (fault.api);
    answerEverything (*service, fault);

    std::optional<BlackHoledListener> blackHole;
    if (fault.blackHoled)
    {
        blackHole.emplace();
        ASSERT_TRUE (blackHole->dropsConnections()) << "the listener's queue is not full";
    }
    ScopedWebServiceBase base (fault.blackHoled ? blackHole->baseUrl() : service->baseUrl());
    storeSignIn();

    const auto threadsBefore = threadNamesOf (getpid());
    auto processor = std::make_unique<VeltrixAudioProcessor>();

    if (step == InstanceUse::prepare)
    {
        const auto blob = Blob().xmlBlock (accountModeSelectionXml).u32 (0).u32 (0).block();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (48000.0, 256);

        const auto held = fault.heldRequest();
        const auto since = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            return juce::Time::getMillisecondCounter() - since >= (juce::uint32) holdMs
                && (held == nullptr || service->requestsFor (held) > 0);
        }, 60000)) << "the fault was never reached";
        processor->releaseResources();
    }

    const auto before = juce::Time::getMillisecondCounter();
    processor.reset();
    const auto destructionMs = juce::Time::getMillisecondCounter() - before;
    RecordProperty ("destructionMs", (int) destructionMs);
    EXPECT_LT (destructionMs, destructionLimitMs);

    // What the instance posted before it went runs now, against nothing.
    runMessageLoopUntil ([] { return false; }, 300);

    // The service's own threads go with it.
    service.reset();
    blackHole.reset();
    const auto left = threadsLeftBehind (threadNamesOf (getpid()), threadsBefore);
    EXPECT_TRUE (left.empty()) << "left running: " << ::testing::PrintToString (left);
}

INSTANTIATE_TEST_SUITE_P (FaultTable, ProcessorNetworkFault,
                          ::testing::ValuesIn (networkFaultParams()),
                          networkFaultParamName);

// The selected track's picture is a local file address naming a FIFO, which
// nobody ever writes: the download neither waits for a writer nor holds up
// the destruction.
TEST (ProcessorNetworkFaultFile, APictureAddressNamingAFifoHoldsUpNothing)
{
    const auto fifo = temporaryHome().getChildFile ("fifo-picture.jpg");
    fifo.deleteFile();
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    FaultyWebService service;
    answerEverything (service, networkFaultCases[0]);
    service.answer ("/api/v1/projects", 200, projectsAnswerWithPicture ("file://" + fifo.getFullPathName().toStdString()));
    ScopedWebServiceBase base (service.baseUrl());
    storeSignIn();

    auto processor = std::make_unique<VeltrixAudioProcessor>();
    const auto blob = Blob().xmlBlock (accountModeSelectionXml).u32 (0).u32 (0).block();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    processor->prepareToPlay (48000.0, 256);

    const auto since = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        return juce::Time::getMillisecondCounter() - since >= (juce::uint32) holdMs
            && service.requestsFor ("/api/v1/projects") > 0;
    }, 60000));
    processor->releaseResources();

    const auto before = juce::Time::getMillisecondCounter();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, destructionLimitMs);
    fifo.deleteFile();
}

//==============================================================================
// The web service named by a host name whose lookup the resolver holds, as a
// DNS server that does not answer holds it (support/ResolverShim.c). The
// lookup left running when the processor goes ends on its own thread later
// (late answers are timed from the destruction), and touches nothing freed.
namespace
{
struct ResolverFault
{
    const char* name;
    const char* delay;                  // how the resolver answers (see ResolverShim.h)
    int answerAfterDestructionMs = -1;  // or: held until this long after the destruction
};

const ResolverFault resolverFaults[] = {
    { "NeverAnswers", "never" },
    { "AnswersAfter3s", "3000" },
    { "AnswersAt50msAfterTheDestruction", "never", 50 },
    { "AnswersAt1sAfterTheDestruction", "never", 1000 },
    { "AnswersAt3sAfterTheDestruction", "never", 3000 },
};

using ResolverFaultParam = std::tuple<ResolverFault, InstanceUse>;

std::vector<ResolverFaultParam> resolverFaultParams()
{
    std::vector<ResolverFaultParam> params;
    for (const auto& fault : resolverFaults)
        for (const auto use : { InstanceUse::prepare, InstanceUse::scan })
            params.emplace_back (fault, use);
    return params;
}

std::string resolverFaultParamName (const ::testing::TestParamInfo<ResolverFaultParam>& info)
{
    return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) == InstanceUse::scan ? "_Scan" : "_Prepare");
}

std::vector<std::string> withoutHeldLookups (std::vector<std::string> names)
{
    names.erase (std::remove (names.begin(), names.end(), heldLookupThreadName), names.end());
    return names;
}

struct ProcessorResolverFault : ::testing::TestWithParam<ResolverFaultParam> {};
} // namespace

TEST_P (ProcessorResolverFault, DestructionReturnsInTimeAndTheLookupEndsOnItsOwn)
{
    const auto& [fault, step] = GetParam();

    const auto threadsBefore = threadNamesOf (getpid());
    auto service = std::make_unique<FaultyWebService>();
    answerEverything (*service, networkFaultCases[0]);
    const ScopedHeldResolver resolver (fault.delay);
    ScopedWebServiceBase base (std::string ("http://") + heldServiceName + ":" + std::to_string (service->port()));
    storeSignIn();

    const auto seenBefore = veltrix_resolver_shim_seen();
    const auto constructed = juce::Time::getMillisecondCounter();
    auto processor = std::make_unique<VeltrixAudioProcessor>();

    // A scan releases the instance at once; here, as soon as its sign-in's
    // lookup is under way, which is the moment that matters.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return veltrix_resolver_shim_seen() > seenBefore; }, 10000))
        << "the web service's name was never looked up";

    if (step == InstanceUse::prepare)
    {
        const auto blob = Blob().xmlBlock (accountModeSelectionXml).u32 (0).u32 (0).block();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (48000.0, 256);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() - constructed >= (juce::uint32) holdMs; }, 60000));
        processor->releaseResources();
    }

    const auto before = juce::Time::getMillisecondCounter();
    processor.reset();
    const auto destructionMs = juce::Time::getMillisecondCounter() - before;
    RecordProperty ("destructionMs", (int) destructionMs);
    EXPECT_LT (destructionMs, destructionLimitMs);

    if (fault.answerAfterDestructionMs >= 0)
        veltrix_resolver_shim_answer_in (fault.answerAfterDestructionMs);

    // What the instance posted before it went runs now, against nothing.
    runMessageLoopUntil ([] { return false; }, 300);

    // No request reached the service while its name was held.
    if (std::string (fault.delay) == "never")
        EXPECT_EQ (service->receivedPaths().size(), 0u);

    // Lookups still held are all that is left of the instance.
    service.reset();
    EXPECT_TRUE (threadsLeftBehind (withoutHeldLookups (threadNamesOf (getpid())), threadsBefore).empty())
        << "left running: " << ::testing::PrintToString (threadNamesOf (getpid()));

    // Answered (now, or when the fault says), the lookups end, and with them their threads.
    if (fault.answerAfterDestructionMs < 0 && std::string (fault.delay) == "never")
        veltrix_resolver_shim_answer_in (0);
    EXPECT_TRUE (runMessageLoopUntil ([] { return veltrix_resolver_shim_held() == 0; }, 20000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return threadsLeftBehind (threadNamesOf (getpid()), threadsBefore).empty(); }, 20000))
        << "left running: " << ::testing::PrintToString (threadNamesOf (getpid()));
}

INSTANTIATE_TEST_SUITE_P (ResolverTable, ProcessorResolverFault,
                          ::testing::ValuesIn (resolverFaultParams()),
                          resolverFaultParamName);
