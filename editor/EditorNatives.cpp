#include "editor/EditorNatives.h"
#include "core/StateKeys.h"
#include "core/PageToast.h"

#include "editor/ExternalAddressLauncher.h"
#include "editor/NativeArguments.h"
#include "core/PictureWorkers.h"
#include "editor/VeltrixAudioProcessorEditor.h"

#include "BridgeContract.h"

namespace
{
using Arguments = juce::Array<juce::var>;
using Completion = EditorNatives::Completion;
using NativeArguments::integer;
using NativeArguments::text;
namespace NativeName = BridgeContract::Natives;
namespace ToastType = BridgeContract::ToastTypes;

VeltrixAudioProcessor& processorOf (VeltrixAudioProcessorEditor& editor)
{
    return editor.audioProcessor;
}

//==============================================================================
// Documents

void sendAppProperties (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    editor.getPageEvents().sendAppProperties();
    complete (true);
}

void sendStatus (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    editor.getPageEvents().sendStatus();
    complete (true);
}

void sendParameters (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    editor.getPageEvents().sendParameters();
    complete (true);
}

void sendProjects (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    editor.getPageEvents().sendProjects();
    complete (true);
}

void sendLocalPictures (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    editor.getPageEvents().sendLocalPictures();
    complete (true);
}

//==============================================================================
// Settings and the window size

// Any key may be written, also one the processor rewrites when it starts; an
// empty key writes nothing. The general refresh goes out in every case.
void editAppProperty (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    const auto value = text (arguments, 1);
    const auto key = text (arguments, 0);
    processorOf (editor).editAppProperty (key, value);
    complete (true);
}

// The resize is posted, so it happens after the answer.
void resizeEditor (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    const auto size = EditorNatives::requestedEditorSize (arguments);
    editor.postResize (size.x, size.y);
    complete (true);
}

//==============================================================================
// Local pictures

void setLocalTrackTitle (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).updateLocalTrackTitle (text (arguments, 0));
    complete (true);
}

void editLocalDescription (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).editLocalDescription (text (arguments, 0), text (arguments, 1));
    complete (true);
}

void deleteLocalPicture (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).deleteLocalPicture (text (arguments, 0));
    complete (true);
}

void moveLocalPictureToPosition (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).moveLocalPictureToPosition (text (arguments, 0), integer (arguments, 1));
    complete (true);
}

// A picture the user picked in the page: no description comes with it. The
// page gets the refreshed pictures and the toast before the answer.
void addLocalPicture (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    const auto id = text (arguments, 0);
    const auto dataUrl = text (arguments, 1);
    auto& processor = processorOf (editor);

    const bool added = processor.addLocalPicture (id, dataUrl, nlohmann::json());

    if (added)
    {
        processor.pushToast (makeToast (ToastType::success, "A new picture has been added"));
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    }
    else
    {
        processor.pushToast (makeToast (ToastType::error, "An error occured"));
    }

    processor.triggerChange();
    processor.triggerChange ("toasts");
    complete (added);
}

//==============================================================================
// Account, selection and cloud pictures

// Queues the sync; its results reach the page later through change triggers.
void syncProjects (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    processorOf (editor).syncProjects();
    complete (true);
}

void loginWithToken (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).loginWithToken (text (arguments, 0));
    complete (true);
}

void logout (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    processorOf (editor).logout();
    complete (true);
}

// A refused switch leaves the mode as it was and still answers true.
void toggleMode (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).toggleMode (integer (arguments, 0));
    complete (true);
}

// Null or a missing argument means no selection; anything else reads as text.
juce::String idOrNone (const Arguments& arguments)
{
    return NativeArguments::at (arguments, 0).isVoid() ? juce::String() : text (arguments, 0);
}

void sendSelectionEvents (VeltrixAudioProcessorEditor& editor)
{
    auto& events = editor.getPageEvents();
    events.sendStatus();
    events.sendParameters();
    events.sendProjects();
}

// Unlike the processor's own selection, the same project again still moves
// the version to the latest one and clears the track.
void setSelectedProjectId (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    auto& processor = processorOf (editor);
    const auto projectId = idOrNone (arguments);
    {
        const juce::ScopedLock sl (processor.stateLock());
        auto& tree = processor.getStateTree();
        tree.setProperty (StateKeys::selectedProjectId, projectId, nullptr);
        tree.setProperty (StateKeys::selectedVersionId,
                          projectId.isEmpty() ? juce::String()
                                              : processor.findLatestVersionId (projectId).value_or (juce::String()),
                          nullptr);
    }

    processor.setSelectedTrackId ({});
    sendSelectionEvents (editor);
    complete (true);
}

// No check that the version belongs to the selected project.
void setSelectedVersionId (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    auto& processor = processorOf (editor);
    {
        const juce::ScopedLock sl (processor.stateLock());
        processor.getStateTree().setProperty (StateKeys::selectedVersionId, idOrNone (arguments), nullptr);
    }

    processor.setSelectedTrackId ({});
    sendSelectionEvents (editor);
    complete (true);
}

void setSelectedTrackId (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).setSelectedTrackId (idOrNone (arguments));
    sendSelectionEvents (editor);
    complete (true);
}

// These wait for the web service's answer.
void createProject (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    complete (processorOf (editor).createProject (text (arguments, 0)));
}

void createTrack (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    complete (processorOf (editor).createTrack (text (arguments, 0)));
}

// True whatever the service answered; the edit reports its own failures.
void editPictureDescription (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).editPictureDescription (text (arguments, 0), text (arguments, 1));
    complete (true);
}

// The announcement as the page received it on the websocket.
void onlineLocalPictureReceived (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).addLocalPictureFromWebsocket (NativeArguments::at (arguments, 0));
    complete (true);
}

void downloadPicture (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    processorOf (editor).downloadPicture (text (arguments, 0));
    complete (true);
}

//==============================================================================
// Full-screen window and outside addresses

// Each opening or closing of the full-screen window gets a new number; a
// picture decoded for an older one is not shown.
juce::int64 nextFullScreenRequest (VeltrixAudioProcessorEditor& editor)
{
    static const juce::Identifier key ("fullScreenRequest");
    auto& properties = editor.getProperties();
    const auto number = (juce::int64) properties.getWithDefault (key, 0) + 1;
    properties.set (key, number);
    return number;
}

bool isCurrentFullScreenRequest (VeltrixAudioProcessorEditor& editor, juce::int64 number)
{
    return (juce::int64) editor.getProperties().getWithDefault ("fullScreenRequest", 0) == number;
}

// The full-size picture when there is one, else the downscaled one; an id
// with neither leaves the window as it is. A picture held encoded (a file, a
// download's data URL, or a data URL) is read and decoded on a picture worker,
// and shown when that is done, if nothing was opened or closed in the meantime.
// The window itself is made when the first picture is shown.
void openInFullscreen (VeltrixAudioProcessorEditor& editor, const Arguments& arguments, const Completion& complete)
{
    const auto id = text (arguments, 0);
    auto& processor = processorOf (editor);
    FullSizePicture fullSize, downscaled;
    {
        const juce::ScopedLock sl (processor.stateLock());

        if (const auto found = processor.pictureImagesHD.find (id); found != processor.pictureImagesHD.end())
            fullSize = found->second;
        if (const auto found = processor.pictureImages.find (id); found != processor.pictureImages.end())
            downscaled = found->second;
    }

    const auto request = nextFullScreenRequest (editor);
    const auto show = [safeEditor = juce::Component::SafePointer<VeltrixAudioProcessorEditor> (&editor), request, complete] (const juce::Image& picture)
    {
        if (safeEditor != nullptr && picture.isValid() && isCurrentFullScreenRequest (*safeEditor, request))
        {
            auto& window = safeEditor->getFullScreenWindow();
            window.setVisible (false);
            window.showImage (picture);
        }

        complete (true);
    };

    // Only a held image is shown at once; a picture held encoded is decoded
    // on a worker.
    const bool fullSizeHeldDecoded = fullSize.isValid() && ! fullSize.isEncoded();
    if (fullSizeHeldDecoded || (! fullSize.isValid() && ! downscaled.isEncoded()))
    {
        show (fullSizeHeldDecoded ? fullSize.getImage() : downscaled.getImage());
        return;
    }

    PictureWorkers::shared().add (nullptr, [fullSize, downscaled, show]
    {
        auto picture = fullSize.isValid() ? fullSize.getImage() : juce::Image();
        if (! picture.isValid())
            picture = downscaled.getImage();

        juce::MessageManager::callAsync ([show, picture] { show (picture); });
    }, true);
}

void closeFullscreen (VeltrixAudioProcessorEditor& editor, const Arguments&, const Completion& complete)
{
    nextFullScreenRequest (editor);   // a picture still being decoded is not shown

    if (auto* window = editor.getFullScreenWindowIfMade())
        window->setVisible (false);

    complete (true);
}

// An address of another scheme, or a launch that fails, still answers true.
void openToExternal (VeltrixAudioProcessorEditor&, const Arguments& arguments, const Completion& complete)
{
    ExternalAddressLauncher::open (text (arguments, 0));
    complete (true);
}
} // namespace

const std::vector<EditorNatives::Entry>& EditorNatives::entries()
{
    // The page interface's registration order.
    static const std::vector<Entry> table {
        { NativeName::sendAppProperties, sendAppProperties },
        { NativeName::sendStatus, sendStatus },
        { NativeName::sendParameters, sendParameters },
        { NativeName::sendProjects, sendProjects },
        { NativeName::syncProjects, syncProjects },
        { NativeName::sendLocalPictures, sendLocalPictures },
        { NativeName::loginWithToken, loginWithToken },
        { NativeName::logout, logout },
        { NativeName::toggleMode, toggleMode },
        { NativeName::editAppProperty, editAppProperty },
        { NativeName::resizeEditor, resizeEditor },
        { NativeName::setSelectedProjectId, setSelectedProjectId },
        { NativeName::setSelectedVersionId, setSelectedVersionId },
        { NativeName::setSelectedTrackId, setSelectedTrackId },
        { NativeName::createProject, createProject },
        { NativeName::createTrack, createTrack },
        { NativeName::editPictureDescription, editPictureDescription },
        { NativeName::setLocalTrackTitle, setLocalTrackTitle },
        { NativeName::editLocalDescription, editLocalDescription },
        { NativeName::deleteLocalPicture, deleteLocalPicture },
        { NativeName::moveLocalPictureToPosition, moveLocalPictureToPosition },
        { NativeName::addLocalPicture, addLocalPicture },
        { NativeName::onlineLocalPictureReceived, onlineLocalPictureReceived },
        { NativeName::downloadPicture, downloadPicture },
        { NativeName::openInFullscreen, openInFullscreen },
        { NativeName::closeFullscreen, closeFullscreen },
        { NativeName::openToExternal, openToExternal },
    };
    return table;
}

std::vector<EditorNatives::Native> EditorNatives::makeFor (VeltrixAudioProcessorEditor& editor)
{
    std::vector<Native> natives;
    natives.reserve (entries().size());

    for (const auto& entry : entries())
        natives.push_back ({ entry.name, [&editor, handler = entry.handler] (const juce::Array<juce::var>& arguments,
                                                                            Completion complete)
        {
            // The events are written and sent on the editor's page thread: the
            // answer waits its turn behind those the function asked for. A
            // function answers on the message thread, at once or later (a
            // picture decoded first), when the editor may be gone: then
            // nothing more reaches the page and the answer goes as it is.
            handler (editor, arguments, [safeEditor = juce::Component::SafePointer<VeltrixAudioProcessorEditor> (&editor),
                                         complete] (juce::var result)
            {
                if (safeEditor == nullptr)
                {
                    complete (result);
                    return;
                }

                safeEditor->getPageEvents().afterEarlierEvents ([complete, result = std::move (result)] { complete (result); });
            });
        } });

    return natives;
}

BridgedWebBrowser::Options EditorNatives::addTo (const BridgedWebBrowser::Options& options,
                                                 VeltrixAudioProcessorEditor& editor)
{
    auto result = options;

    for (auto& native : makeFor (editor))
        result = result.withNativeFunction (native.name, std::move (native.function));

    return result;
}

juce::Point<int> EditorNatives::requestedEditorSize (const juce::Array<juce::var>& arguments)
{
    const auto side = [&] (int index, int minimum)
    {
        const auto truncated = NativeArguments::truncatedToInt (NativeArguments::number (arguments, index));
        return truncated.has_value() && *truncated > minimum ? *truncated : minimum;
    };

    return { side (0, minimumWidth), side (1, minimumHeight) };
}
