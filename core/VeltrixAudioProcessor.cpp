#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "network/WebServiceAddress.h"

#include <sys/stat.h>

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;
namespace Modes = BridgeContract::Modes;

namespace
{
// Initial status shown by the page until the first sync.
nlohmann::json initialStatus()
{
    namespace Status = BridgeContract::Status;
    return { { BridgeContract::statusRecord,
               { { Status::internet, true },
                 { Status::logged, false },
                 { Status::userAccountId, nullptr },
                 { Status::userId, nullptr },
                 { Status::userEmail, nullptr },
                 { Status::fromAnotherAccount, false },
                 { Status::selectedProjectNotFound, false },
                 { Status::selectedVersionNotFound, false },
                 { Status::selectedTrackNotFound, false },
                 { Status::lastSync, nullptr },
                 { Status::localLanConnected, false } } } };
}

constexpr const char* releaseNumber = "6";

// How long unloading waits for the work still running, for all of its waits
// together (the pools' jobs and the full-size reload); a host takes an
// instance that does not go within about 2 s for a hung one. All that work
// gives way within a fraction of a second of being asked: requests and
// downloads are cancelled (a name lookup is left to libcurl's own thread),
// files are opened without waiting, and decoding, resizing and encoding a
// picture stop part way (also on the LAN receiver's thread, which
// disableLocal then waits for).
constexpr double unloadWaitLimitMs = 1500.0;
constexpr const char* platformName = "linux";
} // namespace

juce::AudioProcessor::BusesProperties VeltrixAudioProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
VeltrixAudioProcessor::VeltrixAudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      valueTreeState (*this, nullptr)
{
    selfReference = this;

    settingsStore.setStorageParameters (makeSettingsOptions (getName()));

    requestTemplate.setHeader ("Content-Type", "application/json");

    valueTreeState.state = juce::ValueTree (StateKeys::savedParams);

    statusDocument = initialStatus();

    startTimer (30000);

    getStateTree().setProperty (StateKeys::mode, Modes::local, nullptr);

    if (const auto token = getSetting (AppProperty::userToken); token.isNotEmpty())
        loginWithToken (token);
    else
        requestTemplate.setHeader ("Authorization", "");

    writeSettingDefaults();
    saveSettingsNow();

    settingsWatcher.addFolder (getSettingsFile().getParentDirectory());
    settingsWatcher.addListener (this);
}

VeltrixAudioProcessor::~VeltrixAudioProcessor()
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + unloadWaitLimitMs;
    const auto msLeft = [deadline] { return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes())); };

    stopTimer();

    // Everything is asked to stop first, and then waited for, with one
    // deadline for all the waits. A job asked to stop stores nothing more.
    localStarts.stop();
    syncPool.removeAllJobs (true, 0);
    downloadPool.removeAllJobs (true, 0);
    fullSizeReload.cancel();
    unloading = true;

    const bool syncEnded = syncPool.removeAllJobs (true, msLeft());
    const bool downloadsEnded = downloadPool.removeAllJobs (true, msLeft());
    const bool reloadEnded = fullSizeReload.stop (msLeft());

    // A pool destroyed while a job of it still runs stops that job's thread
    // by force, which takes the host down; no job is known to outlast the
    // deadline, but should one, it is waited for.
    jassert (syncEnded && downloadsEnded && reloadEnded);
    if (! syncEnded)
        syncPool.removeAllJobs (true, -1);
    if (! downloadsEnded)
        downloadPool.removeAllJobs (true, -1);
    if (! reloadEnded)
        fullSizeReload.stop (-1);

    // Calls posted or queued for later find no processor from here on. The
    // weak reference is not made for being read on one thread while cleared on
    // another, so it is cleared only once no worker of this processor runs.
    masterReference.clear();

    disableLocal();

    settingsWatcher.removeListener (this);
}

//==============================================================================
juce::PropertiesFile::Options VeltrixAudioProcessor::makeSettingsOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".ini";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::String VeltrixAudioProcessor::getSetting (const juce::String& key, const juce::String& defaultValue)
{
    const juce::ScopedLock sl (settingsLock);
    if (auto* settings = settingsStore.getUserSettings())
        return settings->getValue (key, defaultValue);
    return defaultValue;
}

void VeltrixAudioProcessor::setSetting (const juce::String& key, const juce::String& value)
{
    const juce::ScopedLock sl (settingsLock);
    if (auto* settings = settingsStore.getUserSettings())
        settings->setValue (key, value);
}

bool VeltrixAudioProcessor::userSettingsContain (const juce::String& key)
{
    const juce::ScopedLock sl (settingsLock);
    if (auto* settings = settingsStore.getUserSettings())
        return settings->containsKey (key);
    return false;
}

juce::StringPairArray VeltrixAudioProcessor::getAllSettings()
{
    const juce::ScopedLock sl (settingsLock);
    if (auto* settings = settingsStore.getUserSettings())
    {
        const juce::ScopedLock propertiesLock (settings->getLock());
        return settings->getAllProperties();
    }
    return {};
}

juce::File VeltrixAudioProcessor::getSettingsFile()
{
    const juce::ScopedLock sl (settingsLock);
    if (auto* settings = settingsStore.getUserSettings())
        return settings->getFile();
    return {};
}

void VeltrixAudioProcessor::writeSettingDefaults()
{
    setSetting (AppProperty::platform, platformName);
    setSetting (AppProperty::versionNumber, releaseNumber);
    setSetting (AppProperty::versionText, "v" + juce::String (JucePlugin_VersionString));
    setSetting (AppProperty::baseUrl, makeBaseUrl());
    setSetting (AppProperty::wsUrl, makeSocketUrl());

    const std::pair<const char*, juce::String> defaults[] = {
        { AppProperty::resize, "1" },
        { AppProperty::resizeMaxDimensionLocal, "2268" },
        { AppProperty::resizeMaxDimensionCloud, juce::String (BridgeContract::defaultMaxDimensionCloud) },
        { AppProperty::localSave, "1" },
        { AppProperty::localSaveFolder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                              .getChildFile ("Veltrix").getFullPathName() },
    };

    for (const auto& [key, value] : defaults)
        if (! userSettingsContain (key))
            setSetting (key, value);
}

void VeltrixAudioProcessor::saveSettingsNow()
{
    const juce::ScopedLock sl (settingsLock);
    restrictSettingsAccess();

    if (auto* user = settingsStore.getUserSettings())
        if (user->saveIfNeeded())
            if (auto* common = settingsStore.getCommonSettings (false))
                common->saveIfNeeded();

    restrictSettingsAccess();
}

// The settings file carries the user's web-service token: keep its folder and
// the file readable by the owner only, whatever rights they were created with.
void VeltrixAudioProcessor::restrictSettingsAccess()
{
    const auto file = getSettingsFile();
    if (file == juce::File())
        return;

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        folder.createDirectory();

    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & 0777) != 0700)
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & 0777) != 0600)
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
}

void VeltrixAudioProcessor::reloadSettings()
{
    const juce::ScopedLock sl (settingsLock);
    settingsStore.closeFiles();        // each file saves what it has unsaved first
    restrictSettingsAccess();          // also opens both files again
}

void VeltrixAudioProcessor::fileChanged (const juce::File&, gin::FileSystemWatcher::FileSystemEvent)
{
    reloadSettings();
}

//==============================================================================
const juce::String VeltrixAudioProcessor::getName() const { return JucePlugin_Name; }

void VeltrixAudioProcessor::releaseResources() {}

void VeltrixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double VeltrixAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VeltrixAudioProcessor::acceptsMidi() const { return false; }
bool VeltrixAudioProcessor::producesMidi() const { return false; }
bool VeltrixAudioProcessor::isMidiEffect() const { return false; }

int VeltrixAudioProcessor::getNumPrograms() { return 1; }
int VeltrixAudioProcessor::getCurrentProgram() { return 0; }
void VeltrixAudioProcessor::setCurrentProgram (int) {}
const juce::String VeltrixAudioProcessor::getProgramName (int) { return {}; }
void VeltrixAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VeltrixAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
bool VeltrixAudioProcessor::hasEditor() const { return true; }
