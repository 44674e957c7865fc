/*
 * Checks on a pool thread whether the web service's root page answers with status 200, then stores
 * the result as the status document's internet flag under the state lock and signals a change.
 */
#include "network/InternetCheckJob.h"

#include "core/VeltrixAudioProcessor.h"
#include "network/WebClient.h"
#include "network/WebServiceAddress.h"
#include "platform/threading/ThreadBody.h"

#include "BridgeContract.h"

namespace Status = BridgeContract::Status;

InternetCheckJob::InternetCheckJob (VeltrixAudioProcessor& p, const juce::String& name)
    : juce::ThreadPoolJob (name), processor (&p)
{
}

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    return runThreadBody ([this] { return check(); }, jobHasFinished);
}

juce::ThreadPoolJob::JobStatus InternetCheckJob::check()
{
    auto request = makeGetRequest (processor->copyRequestTemplate(), makeWebUrl ("/"));
    const auto response = sendRequest (request, [this] { return shouldExit(); });
    // A request given up because the job was asked to exit leaves the flag as it was.
    if (shouldExit())
        return jobHasFinished;

    const juce::ScopedLock sl (processor->stateLock());
    processor->statusDocument[BridgeContract::statusRecord][Status::internet] = response.statusCode == 200;
    processor->triggerChange();
    return jobHasFinished;
}
