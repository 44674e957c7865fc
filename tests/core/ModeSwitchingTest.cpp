/*
 * Exercises `toggleMode` and `canToggleMode` against a fake web service that answers the
 * reachability, user and projects requests made by each tick. Helpers seed a held picture and the
 * login status under the state lock, and read the receiver's port under its own lock. The tests
 * then check the resulting state: the mode in the state tree and in the settings file, the
 * receiver port, host notifications, trigger properties, and which requests the sync pool sent.
 * Request counts are only read after `waitForSyncPool`, because the tick's requests run on that
 * pool.
 */
#include "support/CloudFixture.h"
#include "support/TriggerRecorder.h"

#include <future>

using namespace veltrix::test;
using nlohmann::json;

namespace
{
struct ModeSwitching : WebServiceFixture
{
    // Every request a tick can make gets a 200 answer, so the tests can count requests to each
    // endpoint instead of dealing with failures.
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        service.answer ("GET", "/", 200, "<html></html>", "text/html");
        service.answer ("GET", "/api/v1/me", 200, R"({"user":{"id":"u1","email":"u@x.test","account_id":"acc-1"}})");
        service.answer ("GET", "/api/v1/projects", 200, R"({"projects":{}})");
    }

    // The port is read under `localServerLock` because the receiver is started off the test
    // thread; the tests treat 0 as not running and any other value as running.
    static int receiverPort (VeltrixAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.localServerLock);
        return p.localPort;
    }

    // A single 2×2 image under "i1" is enough to count as a held picture, both for `canToggleMode`
    // and for the checks that a switch drops pictures.
    static void holdPicture (VeltrixAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock());
        p.pictureImages["i1"] = juce::Image (juce::Image::RGB, 2, 2, true);
    }

    // Both values are taken as json so a case can store non-boolean values such as "true", "yes"
    // or 1 and show they are not read as true.
    static void setStatus (VeltrixAudioProcessor& p, json logged, json fromAnotherAccount)
    {
        const juce::ScopedLock sl (p.stateLock());
        statusOf (p)["logged"] = std::move (logged);
        statusOf (p)["fromAnotherAccount"] = std::move (fromAnotherAccount);
    }

    // Occupies the sync pool's one thread until the returned promise is set.
    static std::promise<void> blockSyncPool (VeltrixAudioProcessor& p, std::atomic<bool>& started)
    {
        // The caller gets the promise while the job holds only a shared future of it, so setting
        // the value after this returns still frees the pool's thread.
        std::promise<void> release;
        p.syncPool.addJob ([&started, released = release.get_future().share()]
        {
            started = true;
            released.wait();
        });
        // Waits until the job has actually started, so a `toggleMode` that follows finds the
        // pool's one thread busy rather than idle.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return started.load(); }));
        return release;
    }
};
} // namespace

//==============================================================================
TEST_F (ModeSwitching, CanToggleModeFollowsItsTable)
{
    // Read from the rows: in mode 2 a held picture or `fromAnotherAccount` true blocks the switch.
    // In mode 1 `fromAnotherAccount` true blocks it, and so does a held picture unless logged is
    // the boolean true. For example, {1, true, false, true} gives true and {1, true, false, false}
    // gives false.
    const struct { int mode; bool pictures; json fromAnother; json logged; bool expected; } cases[] = {
        { 2, true, false, true, false },
        { 2, true, nullptr, nullptr, false },
        { 2, false, true, true, false },
        { 2, false, false, false, true },
        { 2, false, nullptr, nullptr, true },
        { 1, true, true, true, false },
        { 1, false, true, false, false },
        { 1, true, false, true, true },
        { 1, true, false, false, false },
        { 1, true, "true", nullptr, false },   // only the boolean true counts as true
        { 1, true, false, "true", false },
        { 1, false, false, false, true },
        { 1, false, "yes", 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " pictures " << c.pictures << " fromAnother "
                                         << c.fromAnother.dump() << " logged " << c.logged.dump());
        VeltrixAudioProcessor p;
        p.getStateTree().setProperty ("mode", c.mode, nullptr);
        if (c.pictures)
            holdPicture (p);
        setStatus (p, c.logged, c.fromAnother);

        EXPECT_EQ (p.canToggleMode(), c.expected);
    }

    // A missing mode counts as account mode.
    VeltrixAudioProcessor p;
    // With the mode removed, a held picture with logged true is allowed, the same as the mode 1
    // row {1, true, false, true, true}.
    p.getStateTree().removeProperty ("mode", nullptr);
    holdPicture (p);
    setStatus (p, true, false);
    EXPECT_TRUE (p.canToggleMode());
}

TEST_F (ModeSwitching, ToLocalModeClearsTheSelectionAndStartsTheReceiverWithoutWaitingForTheSyncPool)
{
    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems (json::object()));
    p.getStateTree().setProperty ("selectedUserAccountId", "acc-1", nullptr);
    setStatus (p, true, false);
    holdPicture (p);
    // `prepareToPlay` in account mode (mode 1) leaves the receiver stopped; that is why the port
    // is asserted to be 0.
    p.prepareToPlay (48000.0, 512);
    waitForSyncPool (p);
    ASSERT_EQ (receiverPort (p), 0);

    HostDisplayListener host;
    p.addListener (&host);
    TriggerRecorder triggers (p.getStateTree());
    std::atomic<bool> started { false };
    // The pool is blocked before the switch, so the receiver can only start if the switch does not
    // wait behind the sync pool.
    auto release = blockSyncPool (p, started);

    p.toggleMode (2);

    for (const auto* property : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                                  "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
        EXPECT_EQ (p.getStateTree().getProperty (property).toString(), "") << property;
    EXPECT_TRUE (p.pictureImages.empty());
    EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), 2);
    EXPECT_EQ (storedSetting ("mode"), "2");
    EXPECT_EQ (host.stateChanges.load(), 1);

    // A sync job that never ends (a service that does not answer) does not
    // hold the start up.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return receiverPort (p) != 0; }));
    // The blocking job is still queued after the receiver is up, which shows that the start did
    // not wait for it.
    EXPECT_EQ (p.syncPool.getNumJobs(), 1);
    // Releases the job so the pool can finish before `p` is destroyed.
    release.set_value();
    p.removeListener (&host);

    // Delivers queued message-thread work so that triggers posted asynchronously are counted.
    drainMessageThread();
    EXPECT_GE (triggers.count ("pictures"), 1);
}

TEST_F (ModeSwitching, ToAccountModeStopsTheReceiverAtOnceAndTicks)
{
    VeltrixAudioProcessor p;
    p.setSetting ("userToken", "tok-1");
    p.prepareToPlay (48000.0, 512);   // local mode: the receiver starts
    ASSERT_TRUE (runMessageLoopUntil ([&] { return receiverPort (p) != 0; }));
    waitForSyncPool (p);
    // Drops the requests recorded during start-up, so the counts below reflect only the tick that
    // the switch causes.
    service.forget();

    HostDisplayListener host;
    p.addListener (&host);
    TriggerRecorder triggers (p.getStateTree());

    p.toggleMode (1);

    EXPECT_EQ (receiverPort (p), 0);
    EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), 1);
    EXPECT_EQ (storedSetting ("mode"), "1");
    EXPECT_EQ (host.stateChanges.load(), 1);
    p.removeListener (&host);

    // The immediate tick still saw local mode: a reachability check and a user sync, no projects sync.
    waitForSyncPool (p);
    EXPECT_EQ (service.received ("GET", "/").size(), 1u);
    EXPECT_EQ (service.received ("GET", "/api/v1/me").size(), 1u);
    EXPECT_TRUE (service.received ("GET", "/api/v1/projects").empty());
    EXPECT_GE (triggers.values().size(), 1);
}

TEST_F (ModeSwitching, RefusedOrUnknownRequestsChangeNothing)
{
    const struct { const char* name; int mode; bool pictures; json fromAnother; int requested; } cases[] = {
        { "local mode with a picture", 2, true, false, 1 },
        { "read-only", 1, false, true, 2 },
        { "mode 3", 2, false, false, 3 },
        { "mode 0", 2, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removing the settings folder makes `storedMode` depend on this case alone, not on files
        // left by an earlier case.
        settingsFile().getParentDirectory().deleteRecursively();
        VeltrixAudioProcessor p;
        p.getStateTree().setProperty ("mode", c.mode, nullptr);
        p.prepareToPlay (48000.0, 512);
        // In local mode, waits for the receiver first so that the port taken below is a running
        // one and the comparison means something.
        if (c.mode == 2)
            ASSERT_TRUE (runMessageLoopUntil ([&] { return receiverPort (p) != 0; }));
        waitForSyncPool (p);
        if (c.pictures)
            holdPicture (p);
        // With logged false, a held picture blocks mode 1 and `fromAnotherAccount` true blocks the
        // read-only case; modes 3 and 0 are simply unknown.
        setStatus (p, false, c.fromAnother);
        const auto port = receiverPort (p);
        const auto storedMode = storedSetting ("mode");
        HostDisplayListener host;
        p.addListener (&host);
        TriggerRecorder triggers (p.getStateTree());

        p.toggleMode (c.requested);
        // Drained so that any notification or trigger the refused call had queued would show up in
        // the checks.
        drainMessageThread();

        EXPECT_EQ ((int) p.getStateTree().getProperty ("mode"), c.mode);
        EXPECT_EQ (receiverPort (p), port);
        EXPECT_EQ (storedSetting ("mode"), storedMode);
        EXPECT_EQ (p.pictureImages.empty(), ! c.pictures);
        EXPECT_EQ (host.stateChanges.load(), 0);
        EXPECT_TRUE (triggers.all.isEmpty());
        EXPECT_EQ (p.syncPool.getNumJobs(), 0);
        p.removeListener (&host);
    }
}

TEST_F (ModeSwitching, LocalModeAgainKeepsTheReceiverRunning)
{
    VeltrixAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return receiverPort (p) != 0; }));
    waitForSyncPool (p);
    const auto port = receiverPort (p);
    HostDisplayListener host;
    p.addListener (&host);

    // Switching to the mode already in use still stores the setting and notifies the host once,
    // but keeps the same receiver.
    p.toggleMode (2);
    waitForSyncPool (p);

    EXPECT_EQ (receiverPort (p), port);
    EXPECT_EQ (host.stateChanges.load(), 1);
    EXPECT_EQ (storedSetting ("mode"), "2");
    p.removeListener (&host);
}

TEST_F (ModeSwitching, AccountModeAgainDropsPicturesAndTicks)
{
    VeltrixAudioProcessor p;
    showTrack (p, modelWithItems (json::object()));
    setStatus (p, true, false);
    holdPicture (p);
    p.setSetting ("userToken", "tok-1");
    HostDisplayListener host;
    p.addListener (&host);

    // Logged true with `fromAnotherAccount` false lets account mode be chosen despite the held
    // picture, as in the table.
    p.toggleMode (1);

    EXPECT_TRUE (p.pictureImages.empty());
    EXPECT_EQ (p.getStateTree().getProperty ("selectedTrackId").toString(), "t1");   // kept in account mode
    EXPECT_EQ (host.stateChanges.load(), 1);
    p.removeListener (&host);
    waitForSyncPool (p);
    EXPECT_EQ (service.received ("GET", "/").size(), 1u);
    // The tick runs after the mode is stored as 1 only when it is already 1: a projects sync follows.
    EXPECT_EQ (service.received ("GET", "/api/v1/projects").size(), 1u);
}

TEST_F (ModeSwitching, EditAppPropertyStoresTheValueAndTheFileFollows)
{
    VeltrixAudioProcessor p;
    // The settings file starts with "1" for resize, so the later check can tell the stored value
    // has not changed yet.
    ASSERT_EQ (storedSetting ("resize"), "1");
    TriggerRecorder triggers (p.getStateTree());

    p.editAppProperty ("resize", "0");

    EXPECT_EQ (p.getSetting ("resize"), "0");
    EXPECT_EQ (triggers.values().size(), 1);
    // The trigger carries a non-string value, not the key or the new value as text.
    EXPECT_FALSE (triggers.values()[0].isString());
    EXPECT_EQ (storedSetting ("resize"), "1");   // not saved at once
    EXPECT_TRUE (runMessageLoopUntil ([] { return storedSetting ("resize") == "0"; }, 20000));

    // An empty key still fires a trigger, raising the count to 2.
    p.editAppProperty ("", "x");
    EXPECT_EQ (triggers.values().size(), 2);
}
