#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include "editor/PictureMapJson.h"

#include <functional>

class VeltrixAudioProcessor;

// The plug-in-to-page direction: the JSON texts of the processor's documents,
// the eight events that carry them, and the answer to each `trigger` value.
// Every text is a whole document, built from the processor's state at the
// moment it is sent; locks are held only to copy, never while writing JSON or
// emitting.
class PageEvents
{
public:
    // Hands one event to the page (the browser's emitEventIfBrowserIsVisible).
    using Emitter = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    PageEvents (VeltrixAudioProcessor& processor, Emitter emitter);

    // The texts (also the editor's initialisation data).
    juce::String getAppPropertiesJson() const;
    juce::String getStatusJson() const;
    juce::String getParametersJson() const;
    juce::String getProjectsJson() const;
    juce::String getCachedPicturesJson() const;
    juce::String getCachedPicturesHDJson() const;   // empty when there are no full-size pictures
    juce::String getLocalPicturesJson() const;

    // The events.
    void sendAppProperties();
    void sendStatus();
    void sendParameters();
    void sendProjects();
    void sendCachedPictures();
    void sendCachedPicturesHD();
    void sendLocalPictures();
    void displayToast (nlohmann::json toast);

    // The answer to one value of the state tree's `trigger`.
    void dispatchTrigger (const juce::String& trigger);

private:
    // Builds and emits one event; false when building or emitting failed.
    bool emit (const char* eventId, const std::function<juce::String()>& makeText);
    int currentMode() const;

    VeltrixAudioProcessor& processor;
    Emitter emitter;

    // The picture texts last sent, reused while their data URLs stay the same.
    mutable PictureMapJson downscaledText, fullSizeText;
};
