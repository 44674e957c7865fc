#pragma once

#include <gtest/gtest.h>

#include "support/FaultyWebService.h"
#include "support/ImageFixtures.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace veltrix::test
{
// A signed-in instance restored in account mode, selecting track "t1" of
// version "v1" of project "p1", against a web service that goes wrong in one
// way: the cases the unload tests run, in the built module and in the
// processor itself.
struct NetworkFaultCase
{
    const char* name;
    ServiceFault api;            // every address of the service but the picture
    ServiceFault picture;        // the selected track's picture
    bool blackHoled = false;     // no connection is answered at all

    // Whether only the picture's download goes wrong (which a scan never reaches).
    bool picturesOnly() const { return ! blackHoled && api.kind == ServiceFault::Kind::none && picture.kind != ServiceFault::Kind::none; }

    // The request that is to be in flight when the instance goes, if any.
    const char* heldRequest() const
    {
        if (blackHoled)
            return nullptr;
        return picturesOnly() ? "/files/i1.jpg" : "/api/v1/me";
    }
};

inline void PrintTo (const NetworkFaultCase& fault, std::ostream* out) { *out << fault.name; }

inline constexpr std::size_t faultBodyMegabyte = 1024 * 1024;

inline const NetworkFaultCase networkFaultCases[] = {
    { "AnswersAtOnce", ServiceFault::answered(), ServiceFault::answered() },
    { "Hangs", ServiceFault::hanging(), ServiceFault::answered() },
    { "AnswersAfter3s", ServiceFault::lateBy (3000), ServiceFault::answered() },
    { "AnswersAfter7s", ServiceFault::lateBy (7000), ServiceFault::answered() },
    { "AnswersAfter12s", ServiceFault::lateBy (12000), ServiceFault::answered() },
    { "Drips2KBPerSecond", ServiceFault::dripping (2048, faultBodyMegabyte), ServiceFault::answered() },
    { "Drips50BytesPerSecond", ServiceFault::dripping (50, faultBodyMegabyte), ServiceFault::answered() },
    { "ResetsMidBody", ServiceFault::resetMidBody (64 * 1024), ServiceFault::answered() },
    { "BlackHoled", ServiceFault::answered(), ServiceFault::answered(), true },
    { "PictureHangs", ServiceFault::answered(), ServiceFault::hanging() },
    { "PictureDrips2KBPerSecond", ServiceFault::answered(), ServiceFault::dripping (2048, 4 * faultBodyMegabyte) },
};

// What may still run once an instance is gone, of the threads that came
// with it: the framework's own timer thread, which lives as long as the
// framework does.
inline std::vector<std::string> threadsLeftBehind (std::vector<std::string> after, const std::vector<std::string>& before)
{
    for (const auto& name : before)
        if (const auto found = std::find (after.begin(), after.end(), name); found != after.end())
            after.erase (found);
    after.erase (std::remove (after.begin(), after.end(), "JUCE Timer"), after.end());
    return after;
}

// The restored state's own blob (the processor's format, without a host's wrapper).
inline const char* const accountModeSelectionXml =
    R"(<savedParams mode="1" selectedUserAccountId="acc-1" selectedProjectId="p1" selectedProjectTitle="Album" selectedVersionId="v1" selectedVersionTitle="Mix" selectedTrackId="t1" selectedTrackTitle="Vocals"/>)";

inline const char* const faultCaseUserAnswer = R"({"user":{"id":"u1","email":"u1@service.test","account_id":"acc-1"}})";

// The projects answer: track "t1" holds one picture at the address.
inline std::string projectsAnswerWithPicture (const std::string& pictureAddress)
{
    return R"({"projects":{"p1":{"id":"p1","title":"Album","versions":{"v1":{"id":"v1","title":"Mix","inserted_at":"2026-01-01T00:00:00","tracks":{"t1":{"id":"t1","title":"Vocals","items":{"i1":{"id":"i1","type":"picture","position":0,"url":{"full":")"
         + pictureAddress + R"("}}}}}}}}}})";
}

// The web service's answers when nothing goes wrong; the fault decides how they are given.
inline void answerEverything (FaultyWebService& service, const NetworkFaultCase& fault)
{
    const auto jpeg = encodeJpeg (makeQuadrantImage (64, 48));
    service.answer ("/", 200, "<html>service</html>", "text/html");
    service.answer ("/api/v1/me", 200, faultCaseUserAnswer);
    service.answer ("/api/v1/projects", 200, projectsAnswerWithPicture (service.baseUrl() + "/files/i1.jpg"));
    service.answer ("/files/i1.jpg", 200, std::string (jpeg.begin(), jpeg.end()), "image/jpeg");
    service.fault ("/files/i1.jpg", fault.picture);
}
} // namespace veltrix::test

namespace veltrix::test
{
// How an instance is used before it goes: prepared and run for a while, or
// constructed and released at once as a host's plug-in scan does.
enum class InstanceUse { prepare, scan };

inline void PrintTo (InstanceUse use, std::ostream* out) { *out << (use == InstanceUse::scan ? "scan" : "prepare"); }

using NetworkFaultParam = std::tuple<NetworkFaultCase, InstanceUse>;

// Every case prepared, and every case a scan reaches scanned.
inline std::vector<NetworkFaultParam> networkFaultParams()
{
    std::vector<NetworkFaultParam> params;
    for (const auto& fault : networkFaultCases)
    {
        params.emplace_back (fault, InstanceUse::prepare);
        if (! fault.picturesOnly())
            params.emplace_back (fault, InstanceUse::scan);
    }
    return params;
}

inline std::string networkFaultParamName (const ::testing::TestParamInfo<NetworkFaultParam>& info)
{
    return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) == InstanceUse::scan ? "_Scan" : "_Prepare");
}
} // namespace veltrix::test
