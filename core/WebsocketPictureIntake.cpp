#include "core/VeltrixAudioProcessor.h"
#include "core/PageToast.h"

#include "network/AnswerJson.h"
#include "network/PictureFetch.h"
#include "network/WebServiceAddress.h"
#include "platform/threading/ThreadBody.h"
#include "platform/threading/WorkCancellation.h"

#include "BridgeContract.h"

namespace AppProperty = BridgeContract::AppProperties;

// Pictures the mobile app sends through the web service: the page hands over
// the websocket announcement, and the picture is fetched from its address on
// the download pool and added to the local store under a new id.

namespace
{

// The picture's data URL with the announcement's format word in its header;
// nothing when "format" is there but not text.
std::optional<juce::String> makeAnnouncedDataUrl (const nlohmann::json& announcement, const MappedBlock& bytes)
{
    juce::String format ("jpeg");
    if (const auto it = announcement.find ("format"); it != announcement.end() && ! it->is_null())
    {
        if (! it->is_string())
            return std::nullopt;
        format = juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str());
    }

    return "data:image/" + format + ";base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
}

// What a picture was announced under: it is stored only while the instance is
// still in that stretch of local mode, with the same signed-in user, and the
// job was not told to stop (a switch to account mode, a sign-out or sign-in,
// the plug-in unloading). Compared under the state lock, in the hold of the store.
struct AnnouncedUnder
{
    std::uint64_t modeGeneration = 0, accountGeneration = 0;

    static AnnouncedUnder now (VeltrixAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.stateLock());
        return { processor.modeGeneration, processor.accountGeneration };
    }

    bool isCurrent (const VeltrixAudioProcessor& processor) const
    {
        return processor.modeGeneration == modeGeneration && processor.accountGeneration == accountGeneration;
    }
};

void fetchAnnouncedPicture (VeltrixAudioProcessor& processor, const juce::String& id,
                            const juce::String& address, const juce::String& token, const nlohmann::json& announcement,
                            const AnnouncedUnder& announcedUnder, const std::function<bool()>& shouldStop)
{
    // The user's token goes only to the web service itself; any other http or
    // https address is fetched without it, and other schemes are refused.
    const auto url = juce::URL::createWithoutParsing (address);
    // A token holding a line break would start header lines of its own: it is not sent.
    juce::StringPairArray headers;
    if (isWebServiceAddress (address) && ! token.containsAnyOf ("\r\n"))
        headers.set ("Authorization", "Bearer " + token);
    const auto bytes = fetchPictureBytes (url, headers, shouldStop);

    // A picture no longer wanted (see AnnouncedUnder) is dropped, and nothing
    // is said about it.
    const auto stillWanted = [&] { return ! shouldStop() && announcedUnder.isCurrent (processor); };
    const auto isStale = [&]
    {
        const juce::ScopedLock sl (processor.stateLock());
        return ! stillWanted();
    };

    bool ok = false;
    if (bytes.has_value() && bytes->size() > 0)
    {
        try
        {
            if (const auto dataUrl = makeAnnouncedDataUrl (announcement, *bytes))
            {
                const auto result = processor.storeLocalPicture (id, *dataUrl, announcement, stillWanted);
                if (result == VeltrixAudioProcessor::LocalStore::stale)
                    return;
                ok = result == VeltrixAudioProcessor::LocalStore::stored;
            }
        }
        catch (const nlohmann::json::exception&)
        {
            ok = false;
        }
    }

    // Stopped (also while the picture was decoded or encoded, which then
    // gives way) or no longer wanted: nothing is said about it either.
    if (! ok && isStale())
        return;

    if (ok)
        processor.pushToast (makeToast (BridgeContract::ToastTypes::success, "A new picture has been received"));
    else
        processor.pushToast (makeToast (BridgeContract::ToastTypes::error, "An error occured"));

    if (ok)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));

    processor.triggerChange();
    processor.triggerChange ("toasts");
}
} // namespace

void VeltrixAudioProcessor::addLocalPictureFromWebsocket (const juce::var& announcement)
{
    auto parsed = parseAnswerJson (juce::JSON::toString (announcement));
    if (! parsed.is_object())
        return;

    const auto url = parsed.find ("url");
    if (url == parsed.end() || ! url->is_string())
        return;

    const auto id = juce::Uuid().toString();
    const auto address = juce::String::fromUTF8 (url->get_ref<const std::string&>().c_str());
    const auto token = getSetting (AppProperty::userToken);
    const auto announcedUnder = AnnouncedUnder::now (*this);

    struct WebsocketPictureJob : juce::ThreadPoolJob
    {
        // The processor's destructor ends the download pool's jobs before anything else goes.
        WebsocketPictureJob (VeltrixAudioProcessor& p, juce::String i, juce::String a,
                             juce::String t, nlohmann::json announced, AnnouncedUnder under)
            : juce::ThreadPoolJob (websocketPictureJobName), processor (p), id (std::move (i)), address (std::move (a)),
              token (std::move (t)), announcement (std::move (announced)), announcedUnder (under)
        {
        }

        JobStatus runJob() override
        {
            // Decoding and encoding the picture give way as soon as the job is asked to stop.
            const ScopedWorkCancellation cancellation ([this] { return shouldExit(); });
            runThreadBody ([this] { fetchAnnouncedPicture (processor, id, address, token, announcement, announcedUnder, [this] { return shouldExit(); }); });
            return jobHasFinished;
        }

        VeltrixAudioProcessor& processor;
        juce::String id, address, token;
        nlohmann::json announcement;
        AnnouncedUnder announcedUnder;
    };

    downloadPool.addJob (new WebsocketPictureJob (*this, id, address, token, std::move (parsed), announcedUnder), true);
}
