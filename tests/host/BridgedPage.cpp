#include "host/BridgedPage.h"

#include "editor/BridgeRequests.h"
#include "support/TestHome.h"

#include <cstdlib>

namespace veltrix::test
{
juce::File bundleWithPageStandIn()
{
    // The copy is built once per process; a failed copy yields an empty File, and that result is
    // kept for later calls too.
    static const auto bundle = []
    {
        const auto copy = temporaryHome().getChildFile ("page-stand-in").getChildFile ("Veltrix.vst3");
        // The old copy's folder is removed first, so files from an earlier run do not remain.
        copy.getParentDirectory().deleteRecursively();
        const auto program = copy.getChildFile ("Contents/x86_64-linux").getChildFile (VELTRIX_WEB_VIEW_HOST_NAME);
        if (! juce::File (VELTRIX_VST3_BUNDLE).copyDirectoryTo (copy) || ! juce::File (VELTRIX_PAGE_STAND_IN).copyFileTo (program)
            || ! program.setExecutePermission (true))
            return juce::File();
        return copy;
    }();
    return bundle;
}

std::unique_ptr<juce::AudioPluginInstance> loadWithPageStandIn (juce::String& error)
{
    static juce::VST3PluginFormat format;
    const auto bundle = bundleWithPageStandIn();
    juce::OwnedArray<juce::PluginDescription> found;
    if (bundle != juce::File())
        format.findAllTypesForFile (found, bundle.getFullPathName());
    // Exactly one description must come from the bundle; otherwise no instance is made.
    if (found.size() != 1)
    {
        error = "no plug-in found in a copy of " VELTRIX_VST3_BUNDLE;
        return nullptr;
    }
    return format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
}

BridgedPage::BridgedPage (juce::AudioPluginInstance& instance)
    : rootsFile (temporaryHome().getNonexistentChildFile ("page-roots", ".txt"))
{
    // The stand-in writes the root it is asked to load to this file; it is
    // started with the editor and inherits the environment.
    ::setenv ("VELTRIX_PAGE_STAND_IN_ROOTS", rootsFile.getFullPathName().toRawUTF8(), 1);
    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
    {
        problem = "the plug-in gave no editor";
        return;
    }

    // A line end shows that the root has been written completely; the root is the text before the
    // first one.
    if (! runMessageLoopUntil ([this] { return rootsFile.loadFileAsString().containsChar ('\n'); }))
    {
        problem = "the editor asked its web view program to load no page";
        return;
    }
    root = rootsFile.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();

    const juce::URL url (root);
    stream = std::make_unique<EventStreamClient> ((std::uint16_t) url.getPort(),
                                                  "/" + url.getSubPath().toStdString() + "__juce__/events?client=" + clientId);
    if (stream->waitForStatus() != 200)
        problem = "the page bridge at " + root.toStdString() + " opened no event stream";
}

BridgedPage::~BridgedPage()
{
    // The stream goes before the editor, whose bridge it is connected to.
    stream.reset();
    editor.reset();   // its web view program (the stand-in) ends with it
}

bool BridgedPage::isConnected (std::string& reason) const
{
    reason = problem;
    return problem.empty();
}

std::optional<BridgedPage::Events> BridgedPage::call (const std::string& name, const std::string& argumentsJson)
{
    if (stream == nullptr)
        return std::nullopt;

    // Promise ids run 1, 2, 3 and so on over this page's calls, so each completion can be matched
    // to its call.
    const auto promiseId = ++lastPromiseId;
    // Events already on the stream are counted first, so only those after this post are searched.
    const auto alreadyThere = stream->getEventCount();
    const auto status = postPageMessage (root, clientId, nativeCallMessage (name, argumentsJson, promiseId));
    if (status < 200 || status >= 300)
        return std::nullopt;

    Events before;
    const bool answered = runMessageLoopUntil ([&]
    {
        const auto events = stream->getEvents();
        for (auto i = alreadyThere; i < events.size(); ++i)
        {
            // Completions for other promise ids are passed over; only the one for this call ends
            // the wait.
            if (events[i].eventId == "__juce__complete"
                && nlohmann::json::parse (events[i].payloadJson).value ("promiseId", -1) == promiseId)
            {
                before.assign (events.begin() + (std::ptrdiff_t) alreadyThere, events.begin() + (std::ptrdiff_t) i);
                return true;
            }
        }
        return false;
    });

    if (! answered)
        return std::nullopt;
    return before;
}

nlohmann::json BridgedPage::lastDocument (const Events& events, const std::string& eventId)
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
    {
        if (it->eventId != eventId)
            continue;
        const auto text = nlohmann::json::parse (it->payloadJson, nullptr, false);
        // The payload is a JSON string holding the document's text, so it is parsed twice; a text
        // that is not JSON gives discarded.
        if (text.is_string())
            return nlohmann::json::parse (text.get<std::string>(), nullptr, false);
        break;
    }

    return nlohmann::json (nlohmann::json::value_t::discarded);
}
} // namespace veltrix::test
