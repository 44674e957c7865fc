// A picture sent from the phone through the web service, as a host sees it: the
// built Veltrix.vst3 opened through JUCE's VST3 hosting layer on the X display,
// signed in with a stored token and in local mode, its editor open. The page in
// the embedded view joins the instance's channel on the web service's websocket;
// the service (the fake web service of webui/e2e, run by Node as a child program)
// announces a picture there, and the picture ends in what the host saves.

#include "host/ChildProgram.h"
#include "host/HostedTest.h"
#include "host/ProcessTree.h"
#include "host/SavedHostState.h"
#include "host/Vst3Plugin.h"
#include "support/FakeWebService.h"
#include "support/ImageFixtures.h"
#include "support/TestHome.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>

using namespace veltrix::test;

namespace
{
constexpr const char* token = "intake-token";
constexpr int accountId = 17;

// The fake web service as a child program: its base address, and its line commands.
class NodeWebService
{
public:
    NodeWebService()
        : program (VELTRIX_NODE,
                   { VELTRIX_FAKE_WEB_SERVICE_PROGRAM, "--token", token, "--user",
                     R"({"id":"u-17","email":"phone.user@service.test","account_id":17})" })
    {
        const auto first = program.nextLine();
        if (first.rfind ("BASE ", 0) == 0)
            base = first.substr (5);
    }

    ~NodeWebService() { stop(); }

    bool isRunning() const { return ! base.empty(); }

    // The reply of a command after its "OK ", or nothing when it failed.
    std::optional<std::string> request (const std::string& command)
    {
        if (! program.sendLine (command))
            return std::nullopt;
        const auto reply = program.nextLine();
        if (reply.rfind ("OK ", 0) != 0)
        {
            ADD_FAILURE() << "'" << command.substr (0, 60) << "' was answered: " << reply;
            return std::nullopt;
        }
        return reply.substr (3);
    }

    // Ends the program through the end of its input, and by force when it lingers.
    void stop()
    {
        program.closeInput();
        runMessageLoopUntil ([this] { return processHasEnded(); }, 10000);
        program.killNow();
    }

    std::string base;

private:
    // Ended, but not yet reaped (killNow reaps it).
    bool processHasEnded()
    {
        if (program.id() <= 0)
            return true;
        siginfo_t info {};
        return waitid (P_PID, (id_t) program.id(), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    }

    ChildProgram program;
};

int savedUniqueId (juce::AudioPluginInstance& instance)
{
    const auto saved = savedStateOf (instance);
    const auto tree = saved.has_value() ? juce::parseXML (juce::String (saved->xml)) : nullptr;
    return tree != nullptr ? tree->getIntAttribute ("uniqueId") : 0;
}

// Whether the service's websocket recorded a join of the topic.
bool serviceSawJoin (NodeWebService& service, const juce::String& topic)
{
    const auto messages = service.request ("messages");
    if (! messages.has_value())
        return false;

    const auto list = juce::JSON::parse (juce::String (*messages));
    if (auto* array = list.getArray())
        for (const auto& message : *array)
            if (message["event"].toString() == "phx_join" && message["topic"].toString() == topic)
                return true;
    return false;
}

struct HostedLocalPictureIntake : HostedTest {};
} // namespace

TEST_F (HostedLocalPictureIntake, APictureAnnouncedOnTheWebsocketEndsInTheSavedState)
{
    std::optional<NodeWebService> service;
    service.emplace();
    ASSERT_TRUE (service->isRunning()) << "the fake web service did not start (" VELTRIX_NODE " " VELTRIX_FAKE_WEB_SERVICE_PROGRAM ")";
    ScopedWebServiceBase base (service->base);
    ASSERT_TRUE (storeUserToken (token));

    const auto jpeg = encodeJpeg (makeQuadrantImage (320, 240));
    const auto fileUrl = service->request ("file phone.jpg image/jpeg " + juce::Base64::toBase64 (jpeg.data(), jpeg.size()).toStdString());
    ASSERT_TRUE (fileUrl.has_value());

    {
        juce::String error;
        auto instance = loadVeltrixVst3 (error);
        ASSERT_NE (instance, nullptr) << error;
        const auto state = localModeHostState();   // local mode, track title "Keys", no pictures
        instance->setStateInformation (state.getData(), (int) state.getSize());
        instance->prepareToPlay (48000.0, 256);

        int uniqueId = 0;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (uniqueId = savedUniqueId (*instance)) != 0; }, 30000));
        ASSERT_GE (uniqueId, 10000);
        ASSERT_LE (uniqueId, 49999);

        auto editor = openEditorOnDesktop (*instance);
        ASSERT_NE (editor, nullptr);

        const auto topic = "local_instance:" + juce::String (accountId) + "_" + juce::String (uniqueId);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return serviceSawJoin (*service, topic); }, 90000))
            << "the page joined no channel " << topic << "; the service's websocket saw: "
            << service->request ("messages").value_or ("nothing").substr (0, 1000);

        const auto before = savedStateOf (*instance);
        ASSERT_TRUE (before.has_value());
        EXPECT_TRUE (before->pictures.empty());

        const auto description = juce::String (juce::CharPointer_UTF8 ("Amp at noon \xe2\x80\x93 take 3"));
        auto* announcement = new juce::DynamicObject();
        announcement->setProperty ("url", juce::String (*fileUrl));
        announcement->setProperty ("description", description);
        announcement->setProperty ("id", "phone-1");
        const auto payload = juce::JSON::toString (juce::var (announcement), true);
        EXPECT_EQ (service->request ("push " + topic.toStdString() + " new_picture " + payload.toStdString()), "1");

        std::optional<SavedState> saved;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            saved = savedStateOf (*instance);
            return saved.has_value() && ! saved->pictures.empty();
        }, 60000)) << "the picture did not reach the saved state";

        ASSERT_TRUE (saved.has_value());
        ASSERT_EQ (saved->pictures.size(), 1u);
        const auto& [id, bytes] = *saved->pictures.begin();
        EXPECT_TRUE (juce::String (id).containsOnly ("0123456789abcdef") && id.size() == 32) << id;
        EXPECT_EQ (bytes.substr (0, 3), std::string ("\xff\xd8\xff"));
        const auto stored = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        EXPECT_EQ (stored.getWidth(), 320);
        EXPECT_EQ (stored.getHeight(), 240);

        // The local pictures' records: the one picture, under its id, with the description sent.
        const auto records = juce::JSON::parse (juce::String (saved->json));
        ASSERT_TRUE (records.isObject()) << saved->json;
        EXPECT_EQ (records.getDynamicObject()->getProperties().size(), 1);
        EXPECT_EQ (records[juce::Identifier (juce::String (id))]["description"].toString(), description) << saved->json;
        EXPECT_EQ (service->request ("requests GET /files/phone.jpg"), "1");

        editor.reset();
        instance->releaseResources();
        instance.reset();
    }

    service.reset();
    const auto left = endDescendants();
    EXPECT_TRUE (left.empty()) << "left after closing: " << describe (left);
}
