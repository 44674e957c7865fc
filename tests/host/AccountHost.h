#pragma once

#include "support/FakeWebService.h"
#include "support/StateBlob.h"

#include <juce_core/juce_core.h>

#include <string>

namespace veltrix::test
{
// The web service's answers for a signed-in user of the account "acc-1": the
// service's root (the plug-in's timer checks it) and "/api/v1/me".
inline void answerSignedInUser (FakeWebService& service)
{
    service.answer ("GET", "/", 200, "<html>service</html>", "text/html");
    service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"u1@service.test","account_id":"acc-1"}})");
}

// The plug-in's blob of an instance in account mode whose track t1 "Vocals"
// of project p1 "Album" of the account "acc-1" is selected, in the given
// version: the selection alone (no project, no pictures).
inline juce::MemoryBlock accountModeSelection (const std::string& versionId, const std::string& versionTitle)
{
    const auto xml = R"(<savedParams mode="1" selectedUserAccountId="acc-1" selectedProjectId="p1" selectedProjectTitle="Album" selectedVersionId=")"
                     + versionId + R"(" selectedVersionTitle=")" + versionTitle
                     + R"(" selectedTrackId="t1" selectedTrackTitle="Vocals"/>)";
    return Blob().xmlBlock (xml).u32 (0).u32 (0).block();
}
} // namespace veltrix::test
