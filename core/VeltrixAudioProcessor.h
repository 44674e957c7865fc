#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include "platform/files/FileSystemWatcher.h"
#include "core/FullSizePicture.h"
#include "core/FullSizeReload.h"
#include "core/PictureMetadata.h"
#include "platform/dnssd/BonjourService.h"
#include "platform/http/HttpServer.h"
#include "platform/http/HttpServerThread.h"
#include "platform/threading/OnDemandWorker.h"
#include "network/WebRequest.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

// One plug-in instance: owns the state tree, the documents, the picture maps,
// the settings, the toast queue and the background pools.
class VeltrixAudioProcessor : public juce::AudioProcessor,
                              public gin::FileSystemWatcher::Listener,
                              public juce::Timer
{
public:
    VeltrixAudioProcessor();
    ~VeltrixAudioProcessor() override;

    //==============================================================================
    // Host boundary
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Settings folder watcher
    void fileChanged (const juce::File& file, gin::FileSystemWatcher::FileSystemEvent event) override;

    // Timer
    void timerCallback() override;

    //==============================================================================
    // Instance start and track title
    bool isHostPlaying();
    void updateLocalTrackTitle (const juce::String& title);

    //==============================================================================
    // Local picture store
    bool addLocalPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json record);

    // The same for a picture asked for earlier (a download, an upload): it is
    // stored only while the instance is in local mode and `stillWanted` (called
    // under the state lock, in the same hold as the store) answers true.
    enum class LocalStore { stored, failed, stale };
    LocalStore storeLocalPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json record,
                                  const std::function<bool()>& stillWanted);
    juce::String getLocalFolder (bool store);
    juce::String getLocalFolderName (bool store);
    juce::File getLocalFolderFile (bool store);   // getLocalFolder as a file
    void deleteLocalPicture (const juce::String& id);
    void moveLocalPictureToPosition (const juce::String& id, int newPosition);
    void editLocalDescription (const juce::String& id, const juce::String& description);
    nlohmann::json getLocalPicturesJson();

    // "data:image/jpeg;base64," and the JPEG of the image at this quality; empty on failure.
    static juce::String encodeJpegDataUrl (const juce::Image& image, float quality);
    // The same, writing the JPEG into `scratch` (emptied first): a caller that
    // encodes many pictures keeps one stream and its memory between them.
    static juce::String encodeJpegDataUrl (const juce::Image& image, float quality, juce::MemoryOutputStream& scratch);

    //==============================================================================
    // Persisted state
    void resetPictureIndex();
    // Starts reloading the held pictures' full-size files on the plug-in's own
    // threads and returns; "picturesHD" follows once they are held.
    void loadHDPictures();

    // Account-mode selection and the selected track's pictures
    void clearSelection (juce::ValueTree& tree);
    void clearPictures();
    std::optional<juce::String> findLatestVersionId (const juce::String& projectId);
    void setSelectedProjectId (const juce::String& projectId);
    void setSelectedTrackId (const juce::String& trackId);
    void loadSelectedTrackPictures();

    // Queues a download of one picture of the selected track, unless a job for
    // it is already queued or running. Message thread only.
    void downloadPicture (const juce::String& pictureId);

    //==============================================================================
    // Mode switching and settings edits from the page
    bool canToggleMode();
    void toggleMode (int requestedMode);
    void editAppProperty (const juce::String& key, const juce::String& value);

    //==============================================================================
    // Edits on the web service (message thread; block until the service answers)
    bool createProject (const juce::String& title);
    bool createTrack (const juce::String& title);
    void editPictureDescription (const juce::String& pictureId, const juce::String& description);

    //==============================================================================
    // A picture announced on the page's websocket, fetched on the download pool
    // by a job of the name below.
    void addLocalPictureFromWebsocket (const juce::var& announcement);
    static constexpr const char* websocketPictureJobName = "Websocket picture";

    //==============================================================================
    // Sign-in and account state
    void loginWithToken (const juce::String& token);
    void logout();
    void resetUser();
    void clearUserInfo (juce::ValueTree& tree);
    void clearUserInfo();
    void updateFromAnotherAccount();
    void setProjects (nlohmann::json projects);
    void syncProjects();
    void startUserSync (const juce::String& token);
    void beginAccountChange();

    // Runs `call` on the message thread later, unless this processor is gone or
    // the signed-in user changed since `accountGeneration` was read.
    void callWhileAccountUnchanged (std::uint64_t generation, std::function<void (VeltrixAudioProcessor&)> call);

    // The request template, copied or changed under the state lock.
    WebRequest copyRequestTemplate();
    void setAuthorizationHeader (const juce::String& value);

    //==============================================================================
    // LAN picture receiver and its advertisement
    void enableLocal();
    void disableLocal();
    void queueEnableLocal();   // runs enableLocal soon on its own thread, unless disableLocal comes first
    void handlePictureRequest (HttpResponse& response, const HttpRequest& request);
    void enableBonjour (std::uint16_t port);

    //==============================================================================
    // Change triggers and toasts
    void triggerChange();
    void triggerChange (const std::string& name);
    void pushToast (nlohmann::json toast);
    std::vector<nlohmann::json> takeToasts();

    //==============================================================================
    // Settings: every read and write goes through these, so a reload can never
    // release a settings file another thread is using.
    juce::String getSetting (const juce::String& key, const juce::String& defaultValue = {});
    void setSetting (const juce::String& key, const juce::String& value);
    bool userSettingsContain (const juce::String& key);
    juce::StringPairArray getAllSettings();
    juce::File getSettingsFile();
    void saveSettingsNow();
    void reloadSettings();

    // The processing lock the host layers hold around every audio block.
    const juce::CriticalSection& stateLock() const noexcept { return getCallbackLock(); }

    // True on the message thread while the state tree's listeners hear of a new
    // `trigger` value: they are called with the state lock held once for them,
    // and may release it around work that needs no lock.
    bool triggerListenersHoldStateLock() const noexcept { return triggerNotificationDepth > 0; }
    int triggerNotificationDepth = 0;   // message thread only

    juce::ValueTree& getStateTree() noexcept { return valueTreeState.state; }

    // A weak reference for calls posted or queued for later; safe to copy from any thread.
    juce::WeakReference<VeltrixAudioProcessor> getWeakReference() const { return selfReference; }

    //==============================================================================
    // Members, in the order they are built.

    // First, so that it is destroyed last: the pools and workers below are all
    // stopped before it goes.
    juce::WeakReference<VeltrixAudioProcessor>::Master masterReference;
    friend class juce::WeakReference<VeltrixAudioProcessor>;

    TrackProperties hostTrackProperties;
    WebRequest requestTemplate;
    juce::AudioProcessorValueTreeState valueTreeState;
    juce::ApplicationProperties settingsStore;
    juce::CriticalSection settingsLock;
    nlohmann::json statusDocument;
    std::vector<nlohmann::json> pendingToasts;
    juce::CriticalSection toastLock;
    nlohmann::json userDocument;
    nlohmann::json projectsDocument;
    std::map<juce::String, FullSizePicture> pictureImages;     // held encoded: their data URLs, decoded when asked for
    std::map<juce::String, FullSizePicture> pictureImagesHD;   // decoded, or held encoded (see FullSizePicture)
    std::map<juce::String, juce::String> pictureDataUrls;
    std::map<juce::String, HeldDataUrl> pictureDataUrlsHD;    // held as the JPEG bytes; the text is written for the page
    std::map<juce::String, PictureMetadata> pictureMetadata;
    std::atomic<int32_t> uniqueId { 0 };
    gin::FileSystemWatcher settingsWatcher;
    juce::ThreadPool syncPool { 1 };
    juce::ThreadPool downloadPool { 2 };

    // Set first thing when the instance is being destroyed: picture work done
    // for it on other threads gives way (see platform/threading/WorkCancellation.h).
    std::atomic<bool> unloading { false };

    // Changed under the state lock whenever the signed-in user may change (a
    // sign-in or a sign-out): an answer asked for under another value is stale.
    std::uint64_t accountGeneration = 0;

    // Changed under the state lock, in the same hold as the mode, whenever the
    // mode changes (a switch, a restore): a picture asked for under another
    // value belongs to a mode that was left, even if the instance is back in it.
    std::uint64_t modeGeneration = 0;

    // Starts of the LAN receiver: on a thread of their own, so a start never
    // waits behind web requests. A start queued before the latest
    // disableLocal does nothing.
    OnDemandWorker localStarts { "LocalStart" };
    std::atomic<std::uint64_t> localStartGeneration { 0 };

    std::optional<quonx::BonjourService> bonjourService;
    std::optional<HttpServer> localServer;
    HttpServerThread localServerThread;
    uint16_t localPort = 0;
    juce::CriticalSection localServerLock;
    FullSizeReload fullSizeReload { *this };   // built after the maps it fills, ended before them

    // Where and how the per-user settings file is kept; test hosts use it to prepare the
    // file before a processor reads it.
    static juce::PropertiesFile::Options makeSettingsOptions (const juce::String& applicationName);

private:
    // What the picture maps and the tree's picture properties held, taken out
    // of the processor by takeAllPictures (under the state lock) and released
    // after it, so that freeing large images never holds up audio.
    struct DroppedPictures
    {
        std::map<juce::String, PictureMetadata> metadata;
        std::map<juce::String, FullSizePicture> images, imagesHD;
        std::map<juce::String, juce::String> dataUrls;
        std::map<juce::String, HeldDataUrl> dataUrlsHD;
    };
    DroppedPictures takeAllPictures();   // the caller holds the state lock

    // The timer's work: the reachability check, the user sync and, when `mode`
    // is account mode, the projects sync.
    void queueSyncs (int mode);

    // Tells the jobs of the mode being left to stop; returns at once.
    void cancelWorkOfModeLeft (int newMode);

    static BusesProperties makeBuses();
    void writeSettingDefaults();
    void restrictSettingsAccess();
    void restoreState (const uint8_t* data, int sizeInBytes);
    void restoreJsonPart (const nlohmann::json& parsed);
    juce::File saveReceivedPicture (const juce::String& id, const juce::MemoryBlock& bytes);   // the file written, or none
    bool localPictureStillWanted (const std::function<bool()>& stillWanted);   // under the state lock

    void stopLocalReceiver();

    juce::WeakReference<VeltrixAudioProcessor> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrixAudioProcessor)
};
