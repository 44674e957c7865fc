#include "editor/VeltrixAudioProcessorEditor.h"
#include "core/StateKeys.h"

#include "editor/EditorNatives.h"
#include "editor/ResourceProvider.h"

#include "BridgeContract.h"

namespace
{
constexpr int defaultWidth = 850, defaultHeight = 650;
constexpr int minimumWidth = BridgeContract::Editor::minimumWidth, minimumHeight = BridgeContract::Editor::minimumHeight;
namespace InitialisationData = BridgeContract::InitialisationData;

// Scheme, host and port of an address (what JUCE 8's URL::getOrigin gives).
juce::String originOf (const juce::String& address)
{
    const juce::URL url (address);
    const auto port = url.getPort();
    return url.getScheme() + "://" + url.getDomain() + (port > 0 ? ":" + juce::String (port) : juce::String());
}

} // namespace

BridgedWebBrowser::Options VeltrixAudioProcessorEditor::makeBrowserOptions (VeltrixAudioProcessorEditor& editor)
{
    auto& e = editor.events;

    // The texts are written on the editor's page thread, not here: with many
    // pictures held they are hundreds of megabytes. The page's bootstrap
    // script waits for them. A document that cannot be written as JSON
    // reaches the page as "null" (or "{}" for the picture map) rather than
    // failing the editor.
    const auto text = [&e] (std::function<juce::String()> makeText, const char* whenFailed)
    {
        return e.textLater (std::move (makeText), whenFailed);
    };
    const auto withDocuments = BridgedWebBrowser::Options {}
        .withNativeIntegrationEnabled()
        .withInitialisationData (InitialisationData::appProperties, text ([&e] { return e.getAppPropertiesJson(); }, "{}"), "{}")
        .withInitialisationData (InitialisationData::status, text ([&e] { return e.getStatusJson(); }, "null"), "null")
        .withInitialisationData (InitialisationData::parameters, text ([&e] { return e.getParametersJson(); }, "{}"), "{}")
        .withInitialisationData (InitialisationData::projects, text ([&e] { return e.getProjectsJson(); }, "null"), "null")
        .withInitialisationData (InitialisationData::cachedPictures, text ([&e] { return e.getCachedPicturesJson(); }, "{}"), "{}")
        // The full-size pictures held already (a page opened after their
        // downloads would otherwise never get them).
        .withInitialisationData (InitialisationData::cachedPicturesHD, text ([&e] { return e.getCachedPicturesHDJson(); }, "{}"), "{}")
        .withInitialisationData (InitialisationData::localPictures, text ([&e] { return e.getLocalPicturesJson(); }, "null"), "null")
        .withUserScript ("document.addEventListener('contextmenu', event => event.preventDefault());")
        // Every other event carries a whole document; each toast is one of its own.
        .withMessageEvent (BridgeContract::Events::displayToast);

    return EditorNatives::addTo (withDocuments, editor)
        .withResourceProvider ([] (const juce::String& path) { return serveWebResource (path); },
                               originOf (devServerAddress));
}

VeltrixAudioProcessorEditor::VeltrixAudioProcessorEditor (VeltrixAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      events (p, [this] (const juce::Identifier& id, const juce::var& payload) { browser->emitEventIfBrowserIsVisible (id, payload); },
              PageEvents::Delivery::queued),
      browser (std::make_unique<SinglePageBrowser> (makeBrowserOptions (*this)))
{
    audioProcessor.getStateTree().addListener (this);
    addAndMakeVisible (*browser);
    browser->goToURL (browser->getResourceProviderRoot());

    int width = defaultWidth, height = defaultHeight;
    {
        const juce::ScopedLock sl (audioProcessor.stateLock());
        const auto& tree = audioProcessor.getStateTree();
        height = (int) tree.getProperty (StateKeys::height, defaultHeight);
        width = (int) tree.getProperty (StateKeys::width, defaultWidth);
    }
    setSize (width, height);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

VeltrixAudioProcessorEditor::~VeltrixAudioProcessorEditor()
{
    audioProcessor.getStateTree().removeListener (this);
    events.stopSending();   // nothing is emitted on the page thread once the browser starts going
    fullScreenWindow.reset();
    browser->shutdownBridge();
    removeChildComponent (browser.get());
    browser.reset();
}

FullScreenImageWindow& VeltrixAudioProcessorEditor::getFullScreenWindow()
{
    if (fullScreenWindow == nullptr)
        fullScreenWindow = std::make_unique<FullScreenImageWindow>();
    return *fullScreenWindow;
}

void VeltrixAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VeltrixAudioProcessorEditor::resized()
{
    {
        const juce::ScopedLock sl (audioProcessor.stateLock());
        auto& tree = audioProcessor.getStateTree();
        tree.setProperty (StateKeys::width, getWidth(), nullptr);
        tree.setProperty (StateKeys::height, getHeight(), nullptr);
    }
    browser->setBounds (0, 0, getWidth(), getHeight());
}

void VeltrixAudioProcessorEditor::postResize (int width, int height)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<VeltrixAudioProcessorEditor> (this), width, height]
    {
        if (auto* editor = safe.getComponent())
            editor->setBounds (editor->getX(), editor->getY(), width, height);
    });
}

void VeltrixAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != StateKeys::trigger)
        return;

    // Triggers are announced with the state lock held (other threads change the
    // tree under it); the documents are written for the page without it.
    if (audioProcessor.triggerListenersHoldStateLock())
    {
        const auto value = tree.getProperty (property).toString();
        const juce::ScopedUnlock unlocked (audioProcessor.stateLock());
        events.dispatchTrigger (value);
        return;
    }

    juce::String value;
    {
        const juce::ScopedLock sl (audioProcessor.stateLock());
        value = tree.getProperty (property).toString();
    }
    events.dispatchTrigger (value);
}
