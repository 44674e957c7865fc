#include "platform/webview/InitialisationTexts.h"

#include "platform/webview/BootstrapScript.h"
#include "platform/webview/PageBridgeContract.h"

#include <cxxabi.h>

#include <algorithm>
#include <future>
#include <map>

namespace
{
using Clock = std::chrono::steady_clock;

void add (InitialisationData& data, const juce::String& key, const juce::var* value)
{
    auto entry = std::find_if (data.begin(), data.end(), [&] (const auto& e) { return e.first == key; });

    if (entry == data.end())
    {
        data.emplace_back (key, juce::Array<juce::var>());
        entry = std::prev (data.end());
    }

    if (value != nullptr)
        entry->second.add (*value);
}

// What the framework's own page library expects to find, as the framework
// gives it: every key present, each an array.
InitialisationData frameworkDataOf (const PageBridgeOptions& options)
{
    InitialisationData data;
    const juce::var platform ("linux");
    add (data, PageBridgeContract::Juce::platform, &platform);

    for (const auto* key : { "__juce__functions", "__juce__registeredGlobalEventIds", "__juce__sliders",
                             "__juce__toggles", "__juce__comboBoxes" })
        add (data, key, nullptr);

    // In the order they were registered, as the page's interface lists them.
    for (const auto& function : options.getNativeFunctionNames())
    {
        const juce::var name (function);
        add (data, "__juce__functions", &name);
    }

    juce::StringArray globalEventIds;

    if (! options.getNativeFunctions().empty())
        globalEventIds.add (PageBridgeContract::Juce::invoke);

    for (const auto& listener : options.getEventListeners())
        globalEventIds.addIfNotAlreadyThere (listener.first);

    for (const auto& eventId : globalEventIds)
    {
        const juce::var id (eventId);
        add (data, "__juce__registeredGlobalEventIds", &id);
    }

    return data;
}

// Waits for a value still being made until the deadline at most, or until
// stopped; none when it was not made by then or could not be.
std::optional<juce::var> valueBy (const PageBridgeOptions::InitialisationValue& entry, Clock::time_point deadline,
                                  const std::function<bool()>& stopped)
{
    try
    {
        while (entry.value.valid() && Clock::now() < deadline && ! stopped())
            if (entry.value.wait_for (std::chrono::milliseconds (20)) == std::future_status::ready)
                return entry.value.get();

        if (entry.value.valid() && entry.value.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
            return entry.value.get();
    }
    catch (const std::exception&)
    {
        // not made (its maker gave up or is gone)
    }

    return std::nullopt;
}

template <typename Work>
void runGuarded (Work&& work)
{
    try
    {
        work();
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
    }
}
} // namespace

InitialisationTexts::InitialisationTexts (PageBridgeOptions& options, std::size_t deferBytes, std::chrono::milliseconds late,
                                          std::chrono::milliseconds quiet)
    : deferFrom (deferBytes),
      lateAfter (late),
      quietBeforeRelease (quiet),
      frameworkData (frameworkDataOf (options)),
      messageEventIds (options.getMessageEventIds()),
      values (options.takeInitialisationData())
{
    for (const auto& entry : values)
    {
        const auto& key = entry.first;
        const auto counted = std::find_if (valueCounts.begin(), valueCounts.end(), [&] (const auto& c) { return c.first == key; });

        if (counted == valueCounts.end())
            valueCounts.emplace_back (key, 1);
        else
            ++counted->second;
    }
}

InitialisationTexts::~InitialisationTexts()
{
    stop();
}

void InitialisationTexts::start (std::string root)
{
    rootPath = std::move (root);
    maker = std::thread ([this] { run(); });
}

void InitialisationTexts::stop()
{
    std::vector<std::function<void (Script)>> dropped;

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        dropped.swap (waiting);
    }

    changed.notify_all();

    if (maker.joinable() && maker.get_id() != std::this_thread::get_id())
        maker.join();
}

bool InitialisationTexts::isStopping() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return stopping;
}

void InitialisationTexts::run()
{
    make();
    runGuarded ([this] { releaseWhenQuiet(); });
}

void InitialisationTexts::make()
{
    // Nothing thrown here may leave the thread: the host would end.
    try
    {
        auto withValues = makeWithValues();
        publish (std::move (withValues.script), std::move (withValues.deferredTexts));
        return;
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (...)
    {
        // Not made whole (no memory for the texts, say): the page starts
        // without values and asks for every document.
    }

    runGuarded ([this] { values.clear(); });
    runGuarded ([this] { publish (makeWithoutValues(), {}); });
}

// Waits until a page asked for the texts to go and no page has asked for
// them for a while, then lets them go.
void InitialisationTexts::releaseWhenQuiet()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        if (stopping || released)
            return;

        if (! releaseAsked || ! made)
        {
            changed.wait (guard);
            continue;
        }

        const auto quietUntil = lastRequest + quietBeforeRelease;

        if (std::chrono::steady_clock::now() >= quietUntil)
            break;

        changed.wait_until (guard, quietUntil);
    }

    guard.unlock();
    letGo();
}

BootstrapScript InitialisationTexts::makeWithValues()
{
    auto data = frameworkData;
    std::vector<InitialisationPosition> missing;
    const auto deadline = Clock::now() + lateAfter;
    const auto stopped = [this] { return isStopping(); };
    std::map<juce::String, int> counts;

    for (const auto& [key, entry] : values)
    {
        const auto index = counts[key]++;
        auto value = valueBy (entry, deadline, stopped);

        if (! value.has_value())
        {
            missing.emplace_back (key, index);
            value = entry.whenLate;
        }

        add (data, key, &*value);
    }

    auto bootstrap = makeBootstrapScript (rootPath, data, messageEventIds, deferFrom, missing);
    values.clear(); // each text is held once from now on: by the script, or as a long text
    return bootstrap;
}

std::string InitialisationTexts::makeWithoutValues() const
{
    auto data = frameworkData;
    std::vector<InitialisationPosition> missing;
    const juce::var none;

    for (const auto& [key, count] : valueCounts)
    {
        for (int i = 0; i < count; ++i)
        {
            add (data, key, &none);
            missing.emplace_back (key, i);
        }
    }

    return makeBootstrapScript (rootPath, data, messageEventIds, deferFrom, missing).script;
}

void InitialisationTexts::publish (std::string madeScript, std::vector<juce::String> madeTexts)
{
    auto shared = std::make_shared<const std::string> (std::move (madeScript));
    std::vector<std::function<void (Script)>> then;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (stopping)
            return;

        made = true;
        script = shared;
        texts = std::move (madeTexts);
        lastRequest = std::chrono::steady_clock::now(); // the pages waiting get it now
        then.swap (waiting);
    }

    for (auto& call : then)
        runGuarded ([&] { call (shared); });
}

InitialisationTexts::Script InitialisationTexts::getScriptIfMade() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return made ? script : nullptr;
}

void InitialisationTexts::whenScriptMade (std::function<void (Script)> then)
{
    Script ready;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (stopping)
            return;

        if (! made)
        {
            waiting.push_back (std::move (then));
            return;
        }

        ready = script;
    }

    then (ready);
}

InitialisationTexts::Text InitialisationTexts::getText (std::uint64_t number)
{
    const std::lock_guard<std::mutex> guard (lock);
    lastRequest = std::chrono::steady_clock::now();
    Text answer;
    answer.made = made;

    if (made && number >= 1 && number <= texts.size())
        answer.text = texts[number - 1];

    return answer;
}

void InitialisationTexts::release()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        releaseAsked = true;
    }

    changed.notify_all();
}

void InitialisationTexts::noteRequest()
{
    const std::lock_guard<std::mutex> guard (lock);
    lastRequest = std::chrono::steady_clock::now();
}

void InitialisationTexts::letGo()
{
    // Later pages get a script without values.
    auto withoutValues = std::make_shared<const std::string> (makeWithoutValues());
    std::vector<juce::String> goes; // let go of outside the lock
    const std::lock_guard<std::mutex> guard (lock);
    released = true;
    goes.swap (texts);
    script = std::move (withoutValues);
}

bool InitialisationTexts::isReleased() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return released;
}

std::size_t InitialisationTexts::getHeldTextBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::size_t bytes = 0;

    for (const auto& text : texts)
        bytes += text.getNumBytesAsUTF8();

    return bytes;
}
