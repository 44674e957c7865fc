// libFuzzer target for the LAN receiver's picture route without the network:
// any request body through the upload handler (JSON parsing, member checks,
// data-URL decoding, the picture store). Requests as a whole are fuzzed by
// fuzz_http_session. Seeds: corpus/fuzz_picture_upload/.

#include "core/VeltrixAudioProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
struct Environment
{
    Environment()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("veltrix-fuzz-upload-" + juce::String (juce::Time::currentTimeMillis()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->setSetting ("localSave", "0");   // no file per run
    }

    ~Environment()
    {
        processor.reset();
        home.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI juce;   // this thread is the message thread: triggers run at once
    juce::File home;
    std::unique_ptr<VeltrixAudioProcessor> processor;
};

Environment& environment()
{
    static Environment env;
    return env;
}
} // namespace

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
