#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include "editor/PageEventQueue.h"
#include "editor/PictureMapJson.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

class VeltrixAudioProcessor;

// The plug-in-to-page direction: the JSON texts of the processor's documents,
// the eight events that carry them, and the answer to each `trigger` value.
// Every text is a whole document, built from the processor's state at the
// moment it is written; locks are held only to copy, never while writing JSON
// or emitting.
//
// Built with `Delivery::queued` (the editor's), the texts are written and the
// events emitted on a thread of their own (see PageEventQueue), in the order
// they were asked for, and the calls below only queue; with
// `Delivery::immediate` each call writes and emits before it returns.
class PageEvents
{
public:
    // Hands one event to the page (the browser's emitEventIfBrowserIsVisible);
    // with queued delivery it is called on the queue's thread.
    using Emitter = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    enum class Delivery { immediate, queued };

    PageEvents (VeltrixAudioProcessor& processor, Emitter emitter, Delivery delivery = Delivery::immediate);
    ~PageEvents();

    // The texts (also the editor's initialisation data).
    juce::String getAppPropertiesJson() const;
    juce::String getStatusJson() const;
    juce::String getParametersJson() const;
    juce::String getProjectsJson() const;
    juce::String getCachedPicturesJson() const;
    juce::String getCachedPicturesHDJson() const;   // "{}" when there are no full-size pictures
    juce::String getLocalPicturesJson() const;

    // The events.
    void sendAppProperties();
    void sendStatus();
    void sendParameters();
    void sendProjects();
    void sendCachedPictures();
    void sendCachedPicturesHD();   // with none, sends "{}" once after the last one went
    void sendLocalPictures();
    void displayToast (nlohmann::json toast);

    // One of the texts above made on the page thread (at once with immediate
    // delivery), for the browser's initialisation data; `whenFailed` when it
    // cannot be written. Made in the order asked for, before any event asked
    // for later.
    std::shared_future<juce::var> textLater (std::function<juce::String()> makeText, const juce::String& whenFailed);

    // The answer to one value of the state tree's `trigger`.
    void dispatchTrigger (const juce::String& trigger);

    // Runs `then` once every event asked for before has been handed to the
    // page (at once with immediate delivery); a native function's answer goes
    // this way, so it never overtakes the events the function caused. Callable
    // from any thread; dropped once sending has stopped.
    void afterEarlierEvents (std::function<void()> then);

    // Drops what is queued and waits for the event being written; nothing is
    // emitted afterwards. The editor calls it before its browser goes.
    void stopSending();

    // Waits until every event asked for so far has been handed to the page;
    // true when that happened within the timeout. For tests and benchmarks.
    bool waitUntilSent (std::chrono::milliseconds timeout);

private:
    // Builds and emits one event; false when building or emitting failed.
    bool emit (const char* eventId, const std::function<juce::String()>& makeText);

    juce::String fullSizeUpdateText() const;

    // Runs the work now (immediate delivery) or queues it.
    void perform (std::function<void()> work);
    int currentMode() const;

    VeltrixAudioProcessor& processor;
    Emitter emitter;

    // The picture texts last sent, reused while their data URLs stay the same.
    mutable PictureMapJson downscaledText, fullSizeText;

    // Whether the page was last given full-size pictures (in an event or the
    // initialisation data): once they are all gone it is told so, once.
    mutable std::atomic<bool> pageHasFullSizePictures { false };

    // Last: stopped and ended before anything its tasks use goes.
    std::unique_ptr<PageEventQueue> queue;
};
