/*
 * Checks the settings file that a processor reads and writes when it is constructed: which keys a
 * first run writes, which stored values survive and which are rewritten, how the address override
 * shapes baseUrl and wsUrl, the owner-only permissions, and how two processors sharing the file
 * see each other's saves. Values are read back from the file through the support helpers. The
 * fixture deletes the settings folder before every test, so each processor starts from only what
 * the test writes.
 */
#include <gtest/gtest.h>

#include "core/VeltrixAudioProcessor.h"
#include "support/ScopedUmask.h"
#include "support/TestHome.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

using veltrix::test::settingsFile;
using veltrix::test::storedSetting;
using veltrix::test::writeSettings;

namespace
{
// Returns the permission bits (the mode masked with 0777), or -1 when stat fails, so a missing
// path fails a comparison with 0700 or 0600 rather than passing by chance.
int permissionsOf (const juce::File& f)
{
    struct stat info {};
    if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 0777);
}

std::unique_ptr<juce::XmlElement> readSettingsXml()
{
    return juce::XmlDocument::parse (settingsFile());
}

struct Settings : ::testing::Test
{
    // Deleting the whole parent folder, not just the file, also removes any permissions left on
    // the folder by an earlier test.
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F (Settings, FirstRunWritesEveryDefaultButTheToken)
{
    VeltrixAudioProcessor p;

    ASSERT_TRUE (settingsFile().existsAsFile());
    auto xml = readSettingsXml();
    ASSERT_NE (xml, nullptr);

    juce::StringArray keys;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        keys.add (value->getStringAttribute ("name"));
    // Both lists are sorted, so the comparison ignores the order in which the file stores its
    // VALUE elements.
    keys.sort (false);

    // userToken is not among them: a first run writes no token. It also leaves the Authorization
    // header in the request template present but empty.
    juce::StringArray expected { "baseUrl", "localSave", "localSaveFolder", "platform", "resize",
                                 "resizeMaxDimensionCloud", "resizeMaxDimensionLocal", "versionNumber",
                                 "versionText", "wsUrl" };
    expected.sort (false);
    EXPECT_EQ (keys, expected);

    EXPECT_EQ (storedSetting ("versionText"), "v0.42");
    EXPECT_EQ (storedSetting ("versionNumber"), "6");
    EXPECT_EQ (storedSetting ("resize"), "1");
    EXPECT_EQ (storedSetting ("resizeMaxDimensionLocal"), "2268");
    EXPECT_EQ (storedSetting ("resizeMaxDimensionCloud"), "1134");
    EXPECT_EQ (storedSetting ("localSave"), "1");
    EXPECT_TRUE (storedSetting ("localSaveFolder").endsWith ("/Veltrix"));
    EXPECT_TRUE (storedSetting ("baseUrl").startsWith ("http"));
    EXPECT_TRUE (storedSetting ("wsUrl").endsWith ("/socket"));

    const auto& headers = p.requestTemplate.headers;
    ASSERT_EQ (headers.size(), 2);
    EXPECT_EQ (headers.getAllKeys()[0], "Content-Type");
    EXPECT_EQ (headers.getAllValues()[0], "application/json");
    EXPECT_EQ (headers.getAllKeys()[1], "Authorization");
    EXPECT_EQ (headers.getAllValues()[1], "");
}

TEST_F (Settings, ExistingValuesKeptAndAlwaysWrittenKeysRewritten)
{
    // "mode" is not a default key, so it shows that unknown keys in the file are kept. versionText
    // and platform show that those keys are overwritten with the processor's own values.
    ASSERT_TRUE (writeSettings ({ { "resize", "0" }, { "versionText", "v9.99" }, { "localSave", "0" },
                     { "platform", "other" }, { "mode", "1" } }));

    VeltrixAudioProcessor p;

    EXPECT_EQ (storedSetting ("resize"), "0");
    EXPECT_EQ (storedSetting ("localSave"), "0");
    EXPECT_EQ (storedSetting ("mode"), "1");
    EXPECT_EQ (storedSetting ("versionText"), "v0.42");
    EXPECT_EQ (storedSetting ("platform"), "linux");
    EXPECT_EQ (storedSetting ("resizeMaxDimensionLocal"), "2268");
}

// The page reaches the web service through the settings baseUrl and wsUrl; they
// follow the same address as the plug-in's own client, run-time override included.
TEST_F (Settings, PageAddressesFollowTheWebServiceAddress)
{
    struct Case { const char* override; const char* base; const char* socket; };
    // A trailing slash in the override is dropped from baseUrl. The socket address swaps http for
    // ws or https for wss, and appends /socket.
    const Case cases[] = {
        { "http://127.0.0.1:4567/", "http://127.0.0.1:4567", "ws://127.0.0.1:4567/socket" },
        { "https://service.test", "https://service.test", "wss://service.test/socket" },
    };

    // The caller's own override is saved and put back at the end. setenv with overwrite 1 replaces
    // it for each case.
    std::optional<std::string> previous;
    if (const char* earlier = std::getenv ("VELTRIX_WEB_SERVICE_BASE"))
        previous = earlier;

    for (const auto& c : cases)
    {
        ::setenv ("VELTRIX_WEB_SERVICE_BASE", c.override, 1);
        {
            VeltrixAudioProcessor p;
            EXPECT_EQ (storedSetting ("baseUrl"), c.base) << c.override;
            EXPECT_EQ (storedSetting ("wsUrl"), c.socket) << c.override;
        }
        // Removing the folder after each case means the next processor finds no settings file.
        settingsFile().getParentDirectory().deleteRecursively();
    }

    ::unsetenv ("VELTRIX_WEB_SERVICE_BASE");
    {
        // The built-in address: the secure schemes on one host name.
        VeltrixAudioProcessor p;
        const auto base = storedSetting ("baseUrl");
        EXPECT_TRUE (base.startsWith ("https://")) << base;
        EXPECT_FALSE (base.endsWith ("/")) << base;
        EXPECT_EQ (storedSetting ("wsUrl"), "wss://" + base.fromFirstOccurrenceOf ("https://", false, false) + "/socket");
    }

    if (previous)
        ::setenv ("VELTRIX_WEB_SERVICE_BASE", previous->c_str(), 1);
}

TEST_F (Settings, StoredTokenLeavesNoEmptyAuthorizationHeader)
{
    ASSERT_TRUE (writeSettings ({ { "userToken", "secret-token" } }));

    VeltrixAudioProcessor p;

    EXPECT_EQ (p.getSetting ("userToken"), "secret-token");
    // The queued user sync may already have put the token into the header.
    const auto headers = p.copyRequestTemplate().headers;
    // The header is checked only when it is present, because the sync that sets it may not have
    // run yet. When it is there, it must hold the Bearer form and never an empty value.
    if (headers.containsKey ("Authorization"))
        EXPECT_EQ (headers["Authorization"], "Bearer secret-token");
}

TEST_F (Settings, FolderAndFileAreOwnerOnlyEvenWhenCreatedWider)
{
    const veltrix::test::ScopedUmask everyoneByDefault;
    // The chmod calls below widen the existing folder to 0755 and the file to 0644, so the first
    // processor must narrow both. The second half deletes the folder, so the processor must create
    // both owner-only from nothing.
    ASSERT_TRUE (writeSettings ({ { "resize", "1" } }));
    ::chmod (settingsFile().getParentDirectory().getFullPathName().toRawUTF8(), 0755);
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0644);

    {
        VeltrixAudioProcessor p;
        EXPECT_EQ (permissionsOf (settingsFile().getParentDirectory()), 0700);
        EXPECT_EQ (permissionsOf (settingsFile()), 0600);
    }

    settingsFile().getParentDirectory().deleteRecursively();
    VeltrixAudioProcessor fresh;
    EXPECT_EQ (permissionsOf (settingsFile().getParentDirectory()), 0700);
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
}

TEST_F (Settings, AnotherInstanceSavingATokenIsSeenAfterReload)
{
    const veltrix::test::ScopedUmask everyoneByDefault;
    VeltrixAudioProcessor first;
    VeltrixAudioProcessor second;
    // The condition never holds, so this just runs the loop until its 300 limit, letting work
    // queued by both constructors run before the save.
    veltrix::test::runMessageLoopUntil ([] { return false; }, 300);   // let start-up reports settle

    second.setSetting ("userToken", "from-second");
    second.saveSettingsNow();

    // The test never reloads first itself. The loop runs until first's copy shows the token saved
    // by second. The file must still be 0600 after that save.
    EXPECT_TRUE (veltrix::test::runMessageLoopUntil ([&] { return first.getSetting ("userToken") == "from-second"; }));
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
}

TEST_F (Settings, TwoInstancesKeepEachOthersKeys)
{
    {
        VeltrixAudioProcessor a;
        a.setSetting ("resizeMaxDimensionLocal", "1000");
        a.saveSettingsNow();
        VeltrixAudioProcessor b;
        // b is built after a has saved, so it reads 1000 from the file. After both go out of
        // scope, the file still holds a's value and the always-written versionText.
        EXPECT_EQ (b.getSetting ("resizeMaxDimensionLocal"), "1000");
    }
    EXPECT_EQ (storedSetting ("resizeMaxDimensionLocal"), "1000");
    EXPECT_EQ (storedSetting ("versionText"), "v0.42");
}
