#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"
#include "core/PageToast.h"

#include "core/NamesOnDisk.h"
#include "network/ForeignJsonDepth.h"
#include "platform/webview/JsonNesting.h"

#include <stdexcept>

#include "BridgeContract.h"

namespace Status = BridgeContract::Status;

// The LAN picture receiver: an HTTP server on the first free port from 9000 to
// 9998 taking one picture per POST to "/picture", advertised by DNS-SD.

namespace
{
constexpr std::uint16_t firstPort = 9000;
constexpr std::uint16_t lastPort = 9998;

// The largest upload taken: a picture as a data URL in JSON, a whole
// photograph of several megabytes in Base64 with room to spare.
constexpr std::size_t maxUploadSize = std::size_t { 64 } * 1024 * 1024;

// What the bodies of all uploads being received may hold at once: two uploads
// of the largest size, or dozens of ordinary pictures (phones send one at a
// time). Each instance in a DAW has a receiver of its own, so this is what a
// network can make one instance hold, not the 2 GiB that 32 connections of
// the largest size would.
constexpr std::size_t uploadsHeldAtOnce = 2 * maxUploadSize;

// Connections one address (an IPv6 /64) may hold: more than a phone sending a
// few pictures side by side needs.
constexpr std::size_t connectionsPerAddress = 4;

// Connections served at once: clients of eight addresses holding all they
// may still leave a third of the slots free for the phones.
constexpr std::size_t connectionsAtOnce = 12 * connectionsPerAddress;

HttpServerConfig receiverConfig (std::uint16_t port)
{
    HttpServerConfig config;
    config.port = port;
    config.address = {};                                  // every interface
    config.requestTimeout = std::chrono::seconds (5);
    config.contentTimeout = std::chrono::seconds (300);
    config.maxRequestSize = maxUploadSize;
    config.maxBodyBytesHeld = uploadsHeldAtOnce;
    config.reuseAddress = true;
    // Requests are read on many connections at once, so a client that sends
    // nothing or stalls part way holds up no one else; the one server thread
    // still hands the pictures to the store one at a time, in the order their
    // requests complete.
    config.maxConnections = connectionsAtOnce;
    config.maxConnectionsPerPeer = connectionsPerAddress;
    return config;
}
} // namespace

// The receiver starts on a worker of its own, never behind the sync pool's web
// requests. Starts run one at a time in the order queued, and a start queued
// before a later disableLocal does nothing, so the last word stays with
// whichever came last: the start looks at the generation under the lock that
// disableLocal takes, so a disableLocal that began after the start was queued
// either came first (the start does nothing) or waits until the start is done
// (and then stops the receiver).
void VeltrixAudioProcessor::queueEnableLocal()
{
    // The destructor stops the worker before anything of this processor goes.
    localStarts.queue ([this, generation = localStartGeneration.load()]
    {
        const juce::ScopedLock serverLock (localServerLock);

        if (localStartGeneration.load() == generation)
            enableLocal();
    });
}

void VeltrixAudioProcessor::enableLocal()
{
    const juce::ScopedLock serverLock (localServerLock);

    if (uniqueId.load() == 0)
        return;

    // A disableLocal called meanwhile (it waits for this lock) ends the search.
    const auto generation = localStartGeneration.load();

    stopLocalReceiver();

    localServer.reset();
    localServer.emplace();
    localServer->addRoute ("POST", "^/picture$", [this] (const HttpRequest& request, HttpResponse& response)
    {
        handlePictureRequest (response, request);
    });

    // A server that stops serving on its own (not through stopLocalReceiver)
    // is taken down as if disabled, so the page and the next start see that
    // nothing listens. It runs on the start worker: the server thread cannot
    // take the lock that its joiner holds.
    const auto ended = [this]
    {
        localStarts.queue ([this]
        {
            const juce::ScopedLock lock (localServerLock);

            if (localServer.has_value() && ! localServer->isRunning() && localPort != 0)
                stopLocalReceiver();
        });
    };

    for (int port = firstPort; port <= lastPort; ++port)
    {
        if (localStartGeneration.load() != generation)
        {
            localServer.reset();
            return;
        }

        localServer->config = receiverConfig ((std::uint16_t) port);

        if (const auto portFound = localServerThread.start (*localServer, "LanReceiver", {}, ended); portFound != 0)
        {
            localPort = portFound;
            {
                const juce::ScopedLock sl (stateLock());
                statusDocument[BridgeContract::statusRecord][Status::localLanConnected] = true;
            }
            enableBonjour (localPort);
            return;
        }
    }

    {
        const juce::ScopedLock sl (stateLock());
        statusDocument[BridgeContract::statusRecord][Status::localLanConnected] = false;
    }
    triggerChange();
}

void VeltrixAudioProcessor::disableLocal()
{
    ++localStartGeneration;
    stopLocalReceiver();
}

void VeltrixAudioProcessor::stopLocalReceiver()
{
    const juce::ScopedLock serverLock (localServerLock);

    bonjourService.reset();

    if (localServer.has_value())
    {
        localServer->stop();
        {
            const juce::ScopedLock sl (stateLock());
            statusDocument[BridgeContract::statusRecord][Status::localLanConnected] = false;
        }
        triggerChange();
    }

    localServerThread.stop();

    localServer.reset();
    localPort = 0;
}

void VeltrixAudioProcessor::handlePictureRequest (HttpResponse& response, const HttpRequest& request)
{
    try
    {
        // Nesting is checked first: a deep body is refused without a parse
        // tree, costing no more memory than its own bytes.
        if (! jsonNestingWithin (request.body, maxForeignJsonDepth))
            throw std::invalid_argument ("JSON nested deeper than " + std::to_string (maxForeignJsonDepth) + " levels");

        const auto body = nlohmann::json::parse (request.body);

        if (body.is_object())
        {
            if (const auto id = body.find ("id"); id != body.end() && ! id->is_null())
            {
                // The id becomes part of a file name: one that no file name can
                // hold is refused here, before anything is stored.
                const auto& idText = id->get_ref<const std::string&>();
                juce::String trackTitle;
                std::uint64_t receivedInMode = 0;
                {
                    const juce::ScopedLock sl (stateLock());
                    trackTitle = getStateTree().getProperty (StateKeys::localTrackTitle, BridgeContract::defaultTrackTitle).toString();
                    receivedInMode = modeGeneration;
                }
                if (const auto fault = pictureIdFileNameFault (idText, trackTitle); fault.isNotEmpty())
                    throw std::invalid_argument (fault.toStdString());

                const auto pictureId = juce::String::fromUTF8 (idText.data(), (int) idText.size());
                auto record = body;
                const auto dataUrl = juce::String::fromUTF8 (body.at ("picture").at ("dataUrl").get_ref<const std::string&>().c_str());

                if (const auto description = body.find ("description"); description != body.end() && ! description->is_null())
                    (void) description->get_ref<const std::string&>();

                // Stored only if the instance did not leave local mode meanwhile.
                const auto stillWanted = [this, receivedInMode] { return modeGeneration == receivedInMode; };
                if (storeLocalPicture (pictureId, dataUrl, std::move (record), stillWanted) == LocalStore::stored)
                {
                    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
                    pushToast (makeToast (BridgeContract::ToastTypes::success, "A new picture has been received"));
                }
                else
                {
                    pushToast (makeToast (BridgeContract::ToastTypes::error, "An error occured"));
                }
            }
        }

        triggerChange();
        triggerChange ("toasts");
        response.setStatus (200);
        response.setBody ("OK");
    }
    catch (const std::exception& e)
    {
        response.setStatus (400);
        response.setBody (e.what());
    }
}
