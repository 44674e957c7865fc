// libFuzzer target for the LAN receiver's picture route without the network:
// any request body through the upload handler (JSON parsing, member checks,
// data-URL decoding, the picture store). Requests as a whole are fuzzed by
// fuzz_http_session. Seeds: corpus/fuzz_picture_upload/.

#include "FuzzProcessorEnvironment.h"

#include <cstdint>
#include <cstdlib>

namespace
{
FuzzProcessorEnvironment& environment()
{
    static FuzzProcessorEnvironment env ("upload");
    return env;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    environment().processor->setSetting ("localSave", "0");   // no file per run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = *environment().processor;

    HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/picture";
    request.body.assign (reinterpret_cast<const char*> (data), size);

    HttpResponse response;
    processor.handlePictureRequest (response, request);

    const auto status = response.getStatus();
    if (status != 200 && status != 400)
        std::abort();
    if (status == 200 && response.getBody() != "OK")
        std::abort();

    // Keep the store and the toast queue from growing run after run.
    processor.clearPictures();
    processor.takeToasts();
    return 0;
}
