/*
 * Ties the plug-in's spelling of shared names to the contract JSON file. contract() parses the
 * file once, and small helpers turn its groups and objects into sets of strings for exact
 * comparisons. A table built by two macros pairs each group and member with the header's constant
 * for a whole-table check. A fixture gives each document test a fresh processor that saves
 * pictures to a throwaway folder. The last tests check the literal scanner, then walk the
 * plug-in's source folders through it, reporting each literal that spells a contract text.
 */
#include <gtest/gtest.h>

#include "core/PageToast.h"
#include "core/StateKeys.h"
#include "core/VeltrixAudioProcessor.h"
#include "support/ContractNames.h"
#include "support/ImageFixtures.h"
#include "support/SourceLiterals.h"
#include "support/TestHome.h"

#include "BridgeContract.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace veltrix::test;

// The names the plug-in and its page both spell live in the page's contract
// file, which the plug-in reads through the header written from it. These
// tests tie the plug-in's end to the file: the header has each name with the
// file's value, the documents the plug-in makes for the page are spelled with
// them, and no source of the plug-in spells one of the names itself.

namespace
{
// The parsed JSON is kept in a function-local static, so the file is read once and every test sees
// the same object.
const nlohmann::json& contract()
{
    static const auto json = readContractFile (VELTRIX_BRIDGE_CONTRACT_FILE);
    return json;
}

// Collects the values of one group as strings. at throws if the group is missing, and
// get<std::string> throws on a value that is not a string, so the group must hold only strings.
std::set<std::string> textsOf (const char* group)
{
    std::set<std::string> texts;
    for (const auto& value : contract().at (group))
        texts.insert (value.get<std::string>());
    return texts;
}

// The keys of a JSON object as a sorted set, so comparisons ignore member order and catch both
// extra and missing members.
std::set<std::string> keysOf (const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert (item.key());
    return keys;
}

// Stringizing gives the file's spellings: VELTRIX_NAME (modes, Modes, local) yields group "modes",
// member "local" and the value BridgeContract::Modes::local. A header constant with a different
// name does not compile. VELTRIX_TOP uses an empty group for the file's top-level entries.
#define VELTRIX_NAME(group, space, member) ContractName { #group, #member, BridgeContract::space::member }
#define VELTRIX_TOP(member) ContractName { "", #member, BridgeContract::member }

const std::vector<ContractName>& sharedNames()
{
    // One entry per name that the header exposes, built once on first use and kept in a static.
    static const std::vector<ContractName> names {
        VELTRIX_NAME (natives, Natives, sendAppProperties),
        VELTRIX_NAME (natives, Natives, sendStatus),
        VELTRIX_NAME (natives, Natives, sendParameters),
        VELTRIX_NAME (natives, Natives, sendProjects),
        VELTRIX_NAME (natives, Natives, syncProjects),
        VELTRIX_NAME (natives, Natives, sendLocalPictures),
        VELTRIX_NAME (natives, Natives, loginWithToken),
        VELTRIX_NAME (natives, Natives, logout),
        VELTRIX_NAME (natives, Natives, toggleMode),
        VELTRIX_NAME (natives, Natives, editAppProperty),
        VELTRIX_NAME (natives, Natives, resizeEditor),
        VELTRIX_NAME (natives, Natives, setSelectedProjectId),
        VELTRIX_NAME (natives, Natives, setSelectedVersionId),
        VELTRIX_NAME (natives, Natives, setSelectedTrackId),
        VELTRIX_NAME (natives, Natives, createProject),
        VELTRIX_NAME (natives, Natives, createTrack),
        VELTRIX_NAME (natives, Natives, editPictureDescription),
        VELTRIX_NAME (natives, Natives, setLocalTrackTitle),
        VELTRIX_NAME (natives, Natives, editLocalDescription),
        VELTRIX_NAME (natives, Natives, deleteLocalPicture),
        VELTRIX_NAME (natives, Natives, moveLocalPictureToPosition),
        VELTRIX_NAME (natives, Natives, addLocalPicture),
        VELTRIX_NAME (natives, Natives, onlineLocalPictureReceived),
        VELTRIX_NAME (natives, Natives, downloadPicture),
        VELTRIX_NAME (natives, Natives, openInFullscreen),
        VELTRIX_NAME (natives, Natives, closeFullscreen),
        VELTRIX_NAME (natives, Natives, openToExternal),
        VELTRIX_NAME (events, Events, appPropertiesUpdate),
        VELTRIX_NAME (events, Events, statusUpdate),
        VELTRIX_NAME (events, Events, parametersUpdate),
        VELTRIX_NAME (events, Events, projectsUpdate),
        VELTRIX_NAME (events, Events, cachedPicturesUpdate),
        VELTRIX_NAME (events, Events, cachedPicturesHDUpdate),
        VELTRIX_NAME (events, Events, localPicturesUpdate),
        VELTRIX_NAME (events, Events, displayToast),
        VELTRIX_NAME (initialisationData, InitialisationData, appProperties),
        VELTRIX_NAME (initialisationData, InitialisationData, status),
        VELTRIX_NAME (initialisationData, InitialisationData, parameters),
        VELTRIX_NAME (initialisationData, InitialisationData, projects),
        VELTRIX_NAME (initialisationData, InitialisationData, cachedPictures),
        VELTRIX_NAME (initialisationData, InitialisationData, cachedPicturesHD),
        VELTRIX_NAME (initialisationData, InitialisationData, localPictures),
        VELTRIX_NAME (appProperties, AppProperties, userToken),
        VELTRIX_NAME (appProperties, AppProperties, platform),
        VELTRIX_NAME (appProperties, AppProperties, versionNumber),
        VELTRIX_NAME (appProperties, AppProperties, versionText),
        VELTRIX_NAME (appProperties, AppProperties, baseUrl),
        VELTRIX_NAME (appProperties, AppProperties, wsUrl),
        VELTRIX_NAME (appProperties, AppProperties, resize),
        VELTRIX_NAME (appProperties, AppProperties, resizeMaxDimensionLocal),
        VELTRIX_NAME (appProperties, AppProperties, resizeMaxDimensionCloud),
        VELTRIX_NAME (appProperties, AppProperties, localSave),
        VELTRIX_NAME (appProperties, AppProperties, localSaveFolder),
        VELTRIX_NAME (modes, Modes, account),
        VELTRIX_NAME (modes, Modes, local),
        VELTRIX_NAME (toastTypes, ToastTypes, success),
        VELTRIX_NAME (toastTypes, ToastTypes, error),
        VELTRIX_NAME (toastTypes, ToastTypes, info),
        VELTRIX_NAME (editor, Editor, minimumWidth),
        VELTRIX_NAME (editor, Editor, minimumHeight),
        VELTRIX_TOP (defaultTrackTitle),
        VELTRIX_NAME (stateTree, StateTree, mode),
        VELTRIX_NAME (stateTree, StateTree, uniqueId),
        VELTRIX_NAME (stateTree, StateTree, localTrackTitle),
        VELTRIX_NAME (stateTree, StateTree, selectedProjectId),
        VELTRIX_NAME (stateTree, StateTree, selectedVersionId),
        VELTRIX_NAME (stateTree, StateTree, selectedTrackId),
        VELTRIX_TOP (statusRecord),
        VELTRIX_NAME (status, Status, internet),
        VELTRIX_NAME (status, Status, logged),
        VELTRIX_NAME (status, Status, userAccountId),
        VELTRIX_NAME (status, Status, userId),
        VELTRIX_NAME (status, Status, userEmail),
        VELTRIX_NAME (status, Status, fromAnotherAccount),
        VELTRIX_NAME (status, Status, selectedProjectNotFound),
        VELTRIX_NAME (status, Status, selectedVersionNotFound),
        VELTRIX_NAME (status, Status, selectedTrackNotFound),
        VELTRIX_NAME (status, Status, lastSync),
        VELTRIX_NAME (status, Status, localLanConnected),
        VELTRIX_NAME (localPicture, LocalPicture, id),
        VELTRIX_NAME (localPicture, LocalPicture, inserted_at),
        VELTRIX_NAME (localPicture, LocalPicture, type),
        VELTRIX_NAME (localPicture, LocalPicture, position),
        VELTRIX_NAME (localPicture, LocalPicture, description),
        VELTRIX_NAME (localPicture, LocalPicture, local_path),
        VELTRIX_NAME (toast, Toast, type),
        VELTRIX_NAME (toast, Toast, message),
        VELTRIX_TOP (defaultMaxDimensionCloud),
    };
    return names;
}

#undef VELTRIX_NAME
#undef VELTRIX_TOP
} // namespace

TEST (SharedNames, TheHeaderHoldsEveryNameOfTheContractFileWithItsValue)
{
    expectTableHoldsTheContract (sharedNames(), contract());
}

TEST (SharedNames, TheStateTreeKeysThePageReadsAreTheContracts)
{
    const std::map<std::string, juce::Identifier> keys {
        { "mode", StateKeys::mode },
        { "uniqueId", StateKeys::uniqueId },
        { "localTrackTitle", StateKeys::localTrackTitle },
        { "selectedProjectId", StateKeys::selectedProjectId },
        { "selectedVersionId", StateKeys::selectedVersionId },
        { "selectedTrackId", StateKeys::selectedTrackId },
    };

    // The size check makes the map cover every stateTree member of the contract, so a member added
    // to the file without a StateKeys entry fails here.
    ASSERT_EQ (keys.size(), contract().at ("stateTree").size());
    for (const auto& [member, key] : keys)
        EXPECT_EQ (key.toString().toStdString(), contract().at ("stateTree").at (member)) << member;
}

struct SharedNamesOfDocuments : ::testing::Test
{
    void SetUp() override
    {
        // The settings folder is cleared before the processor is built, so it starts from
        // defaults. Its picture folder is then set to a name made unique by a fresh UUID under the
        // test home.
        settingsFile().getParentDirectory().deleteRecursively();
        folder = temporaryHome().getChildFile ("shared-names-" + juce::Uuid().toString());
        processor = std::make_unique<VeltrixAudioProcessor>();
        processor->setSetting (BridgeContract::AppProperties::localSaveFolder, folder.getFullPathName());
    }

    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::String jpegDataUrl()
    {
        // A 40 by 30 quadrant image, encoded as JPEG and wrapped as a base64 data URL, in the form
        // addLocalPicture takes.
        const auto bytes = encodeJpeg (makeQuadrantImage (40, 30));
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
    }

    juce::File folder;
    std::unique_ptr<VeltrixAudioProcessor> processor;
};

TEST_F (SharedNamesOfDocuments, TheStatusDocumentHasTheContractsRecordAndMembers)
{
    const auto status = processor->statusDocument;
    // The status document must have a single top-level key, the contract's statusRecord text.
    // Beneath it must be exactly the members of the status group.
    EXPECT_EQ (keysOf (status), (std::set<std::string> { contract().at ("statusRecord").get<std::string>() }));
    EXPECT_EQ (keysOf (status.at (contract().at ("statusRecord").get<std::string>())), textsOf ("status"));
}

// (The instance's id is written when the host first prepares it, which starts
// the receiver on the local network too; the test above ties its key.)
TEST_F (SharedNamesOfDocuments, TheStateTreeHoldsWhatThePageReadsUnderTheContractsNames)
{
    processor->updateLocalTrackTitle ("Drums");
    processor->setSelectedProjectId ("p1");
    processor->setSelectedTrackId ("t1");

    const auto& tree = processor->getStateTree();
    // uniqueId is left out of the loop, for the reason given above.
    for (const char* member : { "mode", "localTrackTitle", "selectedProjectId", "selectedVersionId", "selectedTrackId" })
    {
        const juce::Identifier key (contract().at ("stateTree").at (member).get<std::string>());
        EXPECT_TRUE (tree.hasProperty (key)) << member;
    }
}

TEST_F (SharedNamesOfDocuments, ALocalPictureRecordHasExactlyTheContractsMembers)
{
    ASSERT_TRUE (processor->addLocalPicture ("p1", jpegDataUrl(), { { "description", "Amp settings" } }));

    const auto pictures = processor->getLocalPicturesJson();
    ASSERT_TRUE (pictures.is_object() && pictures.contains ("p1")) << pictures.dump();
    // This is set equality, so a member the record has beyond the contract fails just as a missing
    // one does.
    EXPECT_EQ (keysOf (pictures.at ("p1")), textsOf ("localPicture"));
}

TEST_F (SharedNamesOfDocuments, AToastHasExactlyTheContractsMembers)
{
    // A picture that cannot be saved as a file is still kept, with a toast.
    folder.replaceWithText ("a file where the pictures' folder should be");
    ASSERT_TRUE (processor->addLocalPicture ("p1", jpegDataUrl(), nullptr));

    const auto toasts = processor->takeToasts();
    ASSERT_EQ (toasts.size(), 1u);
    EXPECT_EQ (keysOf (toasts[0]), textsOf ("toast"));
    // makeToast is checked directly as well, so a toast built outside this failure path has the
    // same members.
    EXPECT_EQ (keysOf (makeToast (BridgeContract::ToastTypes::info, "x")), textsOf ("toast"));
}

TEST_F (SharedNamesOfDocuments, TheDefaultSizeOfAccountPicturesIsTheContracts)
{
    // The default is stored as text, so the contract's integer is compared as its decimal string.
    EXPECT_EQ (processor->getSetting (BridgeContract::AppProperties::resizeMaxDimensionCloud, "").toStdString(),
               std::to_string (contract().at ("defaultMaxDimensionCloud").get<int>()));
}

TEST (SharedNames, TheScanFindsLiteralsOutsideComments)
{
    // The input holds a line comment, a call with a string, a character and a number, a block
    // comment, a raw string, an identifier, and a string with an escaped quote.
    const auto tokens = sourceLiteralsOf ("// \"a\"\nf (\"logged\", 'x', 1134); /* \"b\" 1134 */\nR\"j({\"c\":1})j\" x2 \"e\\\"f\"");
    std::vector<std::string> seen;
    for (const auto& t : tokens)
        seen.push_back (std::to_string (t.line) + ":" + std::to_string ((int) t.kind) + ":" + t.value);

    // Each entry reads line:kind:value, with kind 0 for ordinary strings, 1 for the raw string and
    // 2 for the number. The commented "a", "b" and 1134 are dropped, 'x' and x2 give no token, and
    // the escaped string keeps its backslash as written.
    EXPECT_EQ (seen, (std::vector<std::string> { "2:0:logged", "2:2:1134", "3:1:{\"c\":1}", "3:0:e\\\"f" }));

    // spells matches the whole text, not a prefix. It also finds a quoted name inside JSON text,
    // whether raw or escaped. It does not match a piece of a plain string, such as e in e\"f.
    EXPECT_TRUE (spells (tokens[0], "logged"));
    EXPECT_FALSE (spells (tokens[0], "log"));
    EXPECT_TRUE (spells (tokens[2], "c"));
    EXPECT_TRUE (spells (sourceLiteralsOf ("\"{\\\"c\\\":\"")[0], "c"));
    EXPECT_FALSE (spells (tokens[3], "e"));
}

// No source of the plug-in spells a shared name itself: it takes it from the
// header, so that the file stays the one home of the name. Words that other
// formats use too are left to the document tests above: the initialisation
// keys (also the web service's model and the change triggers' names), the
// members of the local picture records and toasts but "local_path" (also the
// saved state's, the web service's and the phone's), the toast types and the
// default track title; and of the numbers only those no other use shares.
TEST (SharedNames, NoSourceOfThePlugInSpellsASharedNameItself)
{
    // Maps each text to scan to where the contract has it, for the failure message. emplace keeps
    // the first place when two groups share a text.
    std::map<std::string, std::string> scanned;   // text -> where the contract has it
    for (const auto& [group, value] : contract().items())
    {
        if (group == "initialisationData" || group == "toastTypes" || group == "toast" || group == "defaultTrackTitle")
            continue;

        // Top-level strings are scanned as they are. Objects add their string members, and
        // localPicture adds only local_path.
        if (value.is_string())
            scanned.emplace (value.get<std::string>(), group);
        else if (value.is_object())
            for (const auto& member : value.items())
                if (member.value().is_string() && (group != "localPicture" || member.key() == "local_path"))
                    scanned.emplace (member.value().get<std::string>(), group + "." + member.key());
    }
    // The number is looked for two ways: as a number literal below, and through scanned as the
    // text of a string literal.
    const auto size = std::to_string (contract().at ("defaultMaxDimensionCloud").get<int>());
    scanned.emplace (size, "defaultMaxDimensionCloud");   // a setting's default is written as text

    // Where the same text is another format's own word, with the reason.
    const std::map<std::string, std::set<std::string>> allowed {
        // The saved state tree's keys for the signed-in user (also members of the status record).
        { "core/StateKeys.h", { "userAccountId", "userId", "userEmail" } },
        // The settings file's key for the mode, which the page does not read.
        { "core/ModeSwitching.cpp", { "mode" } },
    };

    ASSERT_FALSE (scanned.empty());
    // Paths are made relative to this root, so they match the keys of allowed.
    const juce::File root (VELTRIX_SOURCE_DIR);
    int files = 0;
    std::vector<std::string> found;

    for (const char* folder : { "core", "network", "editor", "plugin" })
    {
        // Searches each of the four folders recursively for .cpp and .h files.
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*.cpp;*.h", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            const auto path = file.getRelativePathFrom (root).toStdString();
            // Looked up once per file. A file missing from allowed is allowed no text.
            const auto it = allowed.find (path);
            ++files;

            for (const auto& token : sourceLiteralsOf (file.loadFileAsString().toStdString()))
            {
                // A text is reported unless this file is allowed that exact text. The number check
                // below ignores allowed altogether.
                const auto report = [&] (const std::string& text)
                {
                    if (it == allowed.end() || it->second.count (text) == 0)
                        found.push_back (path + ":" + std::to_string (token.line) + ": \"" + text + "\" (" + scanned.at (text) + ")");
                };

                if (token.kind == SourceToken::number && token.value == size)
                    found.push_back (path + ":" + std::to_string (token.line) + ": " + size + " (defaultMaxDimensionCloud)");

                for (const auto& [text, where] : scanned)
                    if (spells (token, text))
                        report (text);
            }
        }
    }

    // The file count stops a wrong root or pattern from letting the scan pass by reading nothing.
    EXPECT_GT (files, 50);
    EXPECT_TRUE (found.empty()) << ::testing::PrintToString (found);
}
