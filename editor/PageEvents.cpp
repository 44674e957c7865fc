/*
 * Builds the page's JSON texts from the processor's documents, settings, state tree and pictures,
 * and emits them as named events. Each send goes through perform, which runs it on the
 * PageEventQueue when delivery is queued and at once otherwise. Every getter copies what it needs
 * under the processor's state lock and serializes only after releasing it. dispatchTrigger maps a
 * trigger word to the sends it needs.
 */
#include "editor/PageEvents.h"
#include "core/StateKeys.h"

#include "core/VeltrixAudioProcessor.h"
#include "editor/ValueTreeJson.h"

#include "BridgeContract.h"

namespace
{
namespace Event = BridgeContract::Events;

juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

PageEvents::PageEvents (VeltrixAudioProcessor& p, Emitter e, Delivery delivery)
    : processor (p), emitter (std::move (e)),
      queue (delivery == Delivery::queued ? std::make_unique<PageEventQueue>() : nullptr)
{
}

PageEvents::~PageEvents()
{
    stopSending();
}

void PageEvents::perform (std::function<void()> work)
{
    if (queue != nullptr)
        queue->post (std::move (work));
    else
        work();
}

std::shared_future<juce::var> PageEvents::textLater (std::function<juce::String()> makeText, const juce::String& whenFailed)
{
    // The promise sits behind a shared_ptr because std::function needs a copyable callable and a
    // promise cannot be copied. The future is shared so that several readers can wait on the same
    // text.
    auto made = std::make_shared<std::promise<juce::var>>();
    auto text = made->get_future().share();

    perform ([made, makeText = std::move (makeText), whenFailed]
    {
        try
        {
            made->set_value (juce::var (makeText()));
        }
        catch (const std::exception&)
        {
            made->set_value (juce::var (whenFailed));
        }
    });

    return text;
}

void PageEvents::afterEarlierEvents (std::function<void()> then)
{
    // The queue runs tasks in posting order, so then runs only after every send posted before it
    // has finished. Without a queue, those sends have already run.
    perform (std::move (then));
}

void PageEvents::stopSending()
{
    if (queue != nullptr)
        queue->stop();
}

bool PageEvents::waitUntilSent (std::chrono::milliseconds timeout)
{
    return queue == nullptr || queue->waitUntilIdle (timeout);
}

juce::String PageEvents::getAppPropertiesJson() const
{
    return propertiesToJson (processor.getAllSettings());
}

juce::String PageEvents::getStatusJson() const
{
    nlohmann::json status;
    {
        const juce::ScopedLock sl (processor.stateLock());
        // Copying the JSON under the lock and dumping it afterwards keeps the lock held only for
        // the copy.
        status = processor.statusDocument;
    }
    return toJuce (status.dump());
}

juce::String PageEvents::getParametersJson() const
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (processor.stateLock());
        copy = processor.getStateTree().createCopy();
    }
    return valueTreeToJson (copy);
}

juce::String PageEvents::getProjectsJson() const
{
    nlohmann::json projects;
    {
        const juce::ScopedLock sl (processor.stateLock());
        projects = processor.projectsDocument;
    }
    return toJuce (projects.dump());
}

juce::String PageEvents::getCachedPicturesJson() const
{
    PictureMapJson::Pictures pictures;
    {
        const juce::ScopedLock sl (processor.stateLock());
        for (const auto& [id, url] : processor.pictureDataUrls)
            pictures.emplace_hint (pictures.end(), id, url);   // the strings share their text
    }
    return downscaledText.textOf (std::move (pictures));
}

juce::String PageEvents::getCachedPicturesHDJson() const
{
    PictureMapJson::Pictures pictures;
    {
        const juce::ScopedLock sl (processor.stateLock());
        pictures = processor.pictureDataUrlsHD;   // shares the bytes
    }
    // This is set on every full-size read, so fullSizeUpdateText can compare the value before and
    // after building its text.
    pageHasFullSizePictures = ! pictures.empty();
    return fullSizeText.textOf (std::move (pictures));   // the last text goes with the last picture
}

juce::String PageEvents::getLocalPicturesJson() const
{
    return toJuce (processor.getLocalPicturesJson().dump());
}

bool PageEvents::emit (const char* eventId, const std::function<juce::String()>& makeText)
{
    try
    {
        const auto text = makeText();
        // An empty text counts as success, so sendLocalPictures still goes on to send the picture
        // maps.
        if (text.isEmpty())
            return true;   // nothing to send
        emitter (juce::Identifier (eventId), juce::var (text));
        return true;
    }
    catch (const std::exception&)
    {
        return false;   // that event is dropped; nothing else changes
    }
}

void PageEvents::sendAppProperties()    { perform ([this] { emit (Event::appPropertiesUpdate, [this] { return getAppPropertiesJson(); }); }); }
void PageEvents::sendStatus()           { perform ([this] { emit (Event::statusUpdate, [this] { return getStatusJson(); }); }); }
void PageEvents::sendParameters()       { perform ([this] { emit (Event::parametersUpdate, [this] { return getParametersJson(); }); }); }
void PageEvents::sendProjects()         { perform ([this] { emit (Event::projectsUpdate, [this] { return getProjectsJson(); }); }); }
void PageEvents::sendCachedPictures()   { perform ([this] { emit (Event::cachedPicturesUpdate, [this] { return getCachedPicturesJson(); }); }); }
void PageEvents::sendCachedPicturesHD() { perform ([this] { emit (Event::cachedPicturesHDUpdate, [this] { return fullSizeUpdateText(); }); }); }

// The full-size pictures, sent when there are some; with none, "{}" once, so
// that the page (and the bridge, which keeps the latest text for pages to
// come) lets go of the pictures that are gone.
juce::String PageEvents::fullSizeUpdateText() const
{
    const bool pageHadSome = pageHasFullSizePictures.load();
    auto text = getCachedPicturesHDJson();
    // With none before and none now, the empty text makes emit send nothing. After some were sent,
    // the next empty map still goes out once; from then on pageHasFullSizePictures is false and
    // later empty reads stay silent.
    return pageHasFullSizePictures.load() || pageHadSome ? text : juce::String();
}

void PageEvents::sendLocalPictures()
{
    perform ([this]
    {
        // If the local list fails, sending stops here, so the picture maps never go out without
        // it.
        if (! emit (Event::localPicturesUpdate, [this] { return getLocalPicturesJson(); }))
            return;

        emit (Event::cachedPicturesUpdate, [this] { return getCachedPicturesJson(); });
        emit (Event::cachedPicturesHDUpdate, [this] { return fullSizeUpdateText(); });
    });
}

void PageEvents::displayToast (nlohmann::json toast)
{
    // The inner lambda captures toast by reference, which holds because emit calls it before
    // returning, while the outer lambda still owns toast.
    perform ([this, toast = std::move (toast)] { emit (Event::displayToast, [&] { return toJuce (toast.dump()); }); });
}

int PageEvents::currentMode() const
{
    const juce::ScopedLock sl (processor.stateLock());
    return (int) processor.getStateTree().getProperty (StateKeys::mode, 0);
}

void PageEvents::dispatchTrigger (const juce::String& trigger)
{
    // Matching is exact and case-sensitive. "null" is ignored, and any word not handled below
    // sends the full set.
    if (trigger == "null")
        return;

    if (trigger == "toasts")
    {
        // takeToasts runs on the calling thread, and each toast is posted as its own event in the
        // order it was returned.
        for (auto& toast : processor.takeToasts())
            displayToast (std::move (toast));
        return;
    }

    if (trigger == "projects")
    {
        sendProjects();
        return;
    }

    if (trigger == "pictures")
    {
        // Local mode sends the local list followed by both picture maps; every other mode sends
        // only the downscaled map.
        if (currentMode() == BridgeContract::Modes::local)
            sendLocalPictures();
        else
            sendCachedPictures();
        return;
    }

    if (trigger == "picturesHD")
    {
        sendCachedPicturesHD();
        return;
    }

    sendAppProperties();
    sendParameters();
    sendStatus();
    if (currentMode() == BridgeContract::Modes::local)
        sendLocalPictures();
    else
        sendProjects();
}
