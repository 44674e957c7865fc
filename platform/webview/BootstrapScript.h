#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// The script a page bridge puts first into every HTML page it serves. It
// defines window.__JUCE__ before any script of the page runs:
//
// - initialisationData: every key given, each holding the array of its values;
// - postMessage (text): queues the text for POST <root>__juce__/message; posts
//   go out one at a time, in order, and only while the page's event stream is
//   open, so every answer the plug-in sends finds the stream;
// - backend: addEventListener (eventId, fn) answers a registration,
//   removeEventListener (registration) removes it, emitEvent (eventId, object)
//   posts {"eventId", "payload"}, emitByBackend (eventId, jsonText) parses the
//   text and calls the listeners of that event.
//
// It reads the event stream, GET <root>__juce__/events, with fetch (about twice
// as fast as EventSource for a message of many megabytes), reopening it a
// second after it ends; a message there carries an event id and its payload's
// JSON text, or a notice of a large event whose body the page then fetches
// from GET <root>__juce__/body and rebuilds with the long strings it holds
// (see ServerSentEventFrame.h and PageEventPacker.h). Messages are handled in
// the order they came. A random client id, sent with the stream's request and
// every post, tells the plug-in which page a post came from.
//
// The script is platform/webview/bootstrap.js, compiled in when the build is
// configured; its placeholder __BRIDGE_CONFIG__ becomes the settings below.
//
// Events that arrive before the page listens for their event id wait for the
// first listener: the latest of each event id, or, for the message event ids,
// every one in order (see PageBridgeOptions::withMessageEvent).
//
// Initialisation values that are strings of deferFrom bytes or more are left
// out of the script (null in their place), which WebKitGTK would read at some
// 25 MB a second before running anything. The web view's extension brings
// them into the page before its scripts run (WebViewExtensionMain.cpp); a page
// without it fetches each one from GET <root>__juce__/initialisation?n=N (N
// counts them from 1, in the order of the keys and their values) while its
// own scripts load. Each is set in its place as it arrives, and
// window.__JUCE__.initialisationDataReady is a promise that settles once every
// one has arrived or failed (a failed one stays null).
//
// Values the page cannot count on (not made in time, or no longer held by the
// bridge) are listed as missing: the page asks for their documents again
// (window.__JUCE__.initialisationDataMissing lists their keys, with those of
// the texts it could not fetch).
//
// rootPath is the bridge's root path ("/<secret>/"); initialisationData holds
// each key once with the array of its values, written as JSON (VarJsonWriter.h).
using InitialisationData = std::vector<std::pair<juce::String, juce::Array<juce::var>>>;

// A value's key and its index among the values of that key.
using InitialisationPosition = std::pair<juce::String, int>;

struct BootstrapScript
{
    std::string script;
    std::vector<juce::String> deferredTexts;  // value N at [N - 1], sharing the given text
};

BootstrapScript makeBootstrapScript (const juce::String& rootPath, const InitialisationData& initialisationData,
                                     const juce::StringArray& messageEventIds = {},
                                     std::size_t deferFrom = std::numeric_limits<std::size_t>::max(),
                                     const std::vector<InitialisationPosition>& missing = {});
