#pragma once

#include "editor/EventStreamClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrix::test
{
// The built Veltrix.vst3 copied into a bundle of its own (once per process),
// whose web view program is the page stand-in: an editor of it shows nothing
// and hands its page bridge's root to the test, which then plays the page.
juce::File bundleWithPageStandIn();

// Loads the plug-in from that bundle.
std::unique_ptr<juce::AudioPluginInstance> loadWithPageStandIn (juce::String& error);

// A test in the place of the page: opens the instance's editor as a host
// does (not put on the desktop), connects to its page bridge and calls the
// page's native functions as the page's script does, reading the events and
// answers on the page's event stream.
class BridgedPage
{
public:
    using Events = std::vector<EventStreamClient::Event>;

    explicit BridgedPage (juce::AudioPluginInstance& instance);
    ~BridgedPage();

    // False, with the reason, when no editor, root or event stream came.
    bool isConnected (std::string& problem) const;

    // Calls a native function with its arguments (a JSON array) and waits
    // (running the message loop) for its answer; the events that reached the
    // page before the answer, or nothing when no answer came within 20 s.
    std::optional<Events> call (const std::string& name, const std::string& argumentsJson);

    // The document the last event of this id before the answer carried
    // (events carry a document's JSON text); discarded when there was none.
    static nlohmann::json lastDocument (const Events& events, const std::string& eventId);

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::File rootsFile;
    juce::String root;
    std::unique_ptr<EventStreamClient> stream;
    std::string problem;
    const std::string clientId = "standInPage";
    int lastPromiseId = 0;
};
} // namespace veltrix::test
