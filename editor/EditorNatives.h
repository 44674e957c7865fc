#pragma once

#include "platform/webview/BridgedWebBrowser.h"

#include "BridgeContract.h"

#include <vector>

class VeltrixAudioProcessorEditor;

// The page's native functions that fetch the documents, edit a setting, resize
// the editor, act on local pictures, open a picture full screen or an address
// outside the plug-in, sign in and out, switch the mode, select the account's
// project, version and track, create projects and tracks, and edit, download
// and take in account pictures. Each is a thin adapter: it reads the page's
// arguments (NativeArguments), calls one operation of the processor, the
// editor or the full-screen window, and answers a boolean as its last step,
// so every event it causes reaches the page before the answer.
//
// Each registered function holds a plain reference to the editor; the
// editor's browser owns the functions, so none outlives the editor.
class EditorNatives
{
public:
    using Completion = BridgedWebBrowser::NativeFunctionCompletion;
    using Handler = void (*) (VeltrixAudioProcessorEditor&, const juce::Array<juce::var>&, const Completion&);

    struct Entry
    {
        const char* name;
        Handler handler;
    };

    struct Native
    {
        juce::Identifier name;
        BridgedWebBrowser::NativeFunction function;
    };

    // The functions in the order the page interface registers them.
    static const std::vector<Entry>& entries();

    // The functions bound to the editor, in registration order.
    static std::vector<Native> makeFor (VeltrixAudioProcessorEditor& editor);

    // The options with the functions registered, in order.
    static BridgedWebBrowser::Options addTo (const BridgedWebBrowser::Options& options,
                                             VeltrixAudioProcessorEditor& editor);

    // The editor's smallest size; resizeEditor never asks for less.
    static constexpr int minimumWidth = BridgeContract::Editor::minimumWidth,
                         minimumHeight = BridgeContract::Editor::minimumHeight;

    // The size resizeEditor asks for: each side truncated toward zero, and the
    // minimum for a side below it (or not a finite 32-bit number).
    static juce::Point<int> requestedEditorSize (const juce::Array<juce::var>& arguments);
};
