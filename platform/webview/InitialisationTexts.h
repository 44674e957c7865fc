#pragma once

#include "platform/webview/PageBridgeOptions.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The initialisation data of a page bridge's pages: the bootstrap script that
// carries it (see BootstrapScript.h), and the long texts left out of the
// script, which a page (or the web view's extension) fetches by number.
//
// They are made once, on a thread of their own started with the bridge, from
// the values the options gave, waiting up to lateAfter for values still being
// made; a value not made by then (or that cannot be made) is given as its
// `whenLate` and listed as missing, so that the page asks for its document
// again. The values are let go of as soon as the script is made: the bridge
// holds each text once, sharing the string it was given.
//
// Once a page says it has made its app from them (release()), the long texts
// go, as soon as no page has asked for the script or a text for
// quietBeforeRelease (another page starting at the same time, the embedded
// one and a second one, say, gets them too), and later pages get a script
// that holds no value and lists every one as missing: they start from the
// events the bridge keeps and ask for the rest.
//
// Whatever fails while the texts are made (memory for hundreds of megabytes of
// pictures, say) leaves the page a script without values, never an exception
// outside that thread. Thread-safe.
struct BootstrapScript;

class InitialisationTexts
{
public:
    using Script = std::shared_ptr<const std::string>;

    // Takes the initialisation values out of the options; the framework's
    // own keys (platform, functions, event ids) are made from the rest.
    InitialisationTexts (PageBridgeOptions& options, std::size_t deferFrom, std::chrono::milliseconds lateAfter,
                         std::chrono::milliseconds quietBeforeRelease);

    // Stops waiting for values and ends its thread.
    ~InitialisationTexts();

    InitialisationTexts (const InitialisationTexts&) = delete;
    InitialisationTexts& operator= (const InitialisationTexts&) = delete;

    // Starts making them for pages below the root path ("/<secret>/").
    void start (std::string rootPath);

    // Drops what waits for the script and ends its thread; nothing runs after.
    void stop();

    // The script, or null while it is being made.
    Script getScriptIfMade() const;

    // Runs `then` with the script once it is made: at once, on the calling
    // thread, when it is; else later, on the thread that made it. Dropped when
    // stopped first.
    void whenScriptMade (std::function<void (Script)> then);

    // The Nth long text (counted from 1, as the script lists them).
    struct Text
    {
        bool made = false;                 // false: not made yet, ask again
        std::optional<juce::String> text;  // none: no such text, or no longer held
    };

    Text getText (std::uint64_t number);

    // A page made its app from them: the long texts go once no page has asked
    // for them for a while.
    void release();

    // A page asked for the script or a long text (getText counts itself).
    void noteRequest();

    bool isReleased() const;

    // Bytes of the long texts held.
    std::size_t getHeldTextBytes() const;

private:
    using Values = std::vector<std::pair<juce::String, PageBridgeOptions::InitialisationValue>>;

    void run();
    void make();
    void releaseWhenQuiet();
    void letGo();
    BootstrapScript makeWithValues();
    std::string makeWithoutValues() const;
    void publish (std::string script, std::vector<juce::String> texts);
    bool isStopping() const;

    const std::size_t deferFrom;
    const std::chrono::milliseconds lateAfter, quietBeforeRelease;
    const std::vector<std::pair<juce::String, juce::Array<juce::var>>> frameworkData; // see BootstrapScript.h
    const juce::StringArray messageEventIds;
    std::vector<std::pair<juce::String, int>> valueCounts; // each key with the number of its values
    Values values;                                         // until made; the maker's alone
    std::string rootPath;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    bool made = false;
    bool releaseAsked = false;
    bool released = false;
    std::chrono::steady_clock::time_point lastRequest;
    Script script;
    std::vector<juce::String> texts;
    std::vector<std::function<void (Script)>> waiting;

    std::thread maker;
};
