#include <gtest/gtest.h>

#include "platform/webview/KeptMessages.h"
#include "platform/webview/PageBridgeContract.h"
#include "support/ContractNames.h"
#include "support/SourceLiterals.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

using namespace veltrix::test;

// The page bridge's own names (its paths, fields, settings, notices, the
// page's properties, the framework names it spells) live in
// platform/webview/pageBridgeContract.json: the bootstrap script has the file's
// object filled in, the page imports it, and the bridge's C++ reads the header
// written from it. These tests tie the C++ end to the file (the page's tests
// bridgeBootstrapRenamed and sharedNames tie the script and the page).

namespace
{
const nlohmann::json& bridgeContract()
{
    static const auto json = readContractFile (VELTRIX_PAGE_BRIDGE_CONTRACT_FILE);
    return json;
}

#define VELTRIX_NAME(group, space, member) ContractName { #group, #member, PageBridgeContract::space::member }

const std::vector<ContractName>& bridgeNames()
{
    static const std::vector<ContractName> names {
        VELTRIX_NAME (paths, Paths, folder),
        VELTRIX_NAME (paths, Paths, message),
        VELTRIX_NAME (paths, Paths, events),
        VELTRIX_NAME (paths, Paths, body),
        VELTRIX_NAME (paths, Paths, initialisation),
        VELTRIX_NAME (paths, Paths, acknowledge),
        VELTRIX_NAME (paths, Paths, initialised),
        VELTRIX_NAME (query, Query, client),
        VELTRIX_NAME (query, Query, number),
        VELTRIX_NAME (query, Query, lastHandled),
        VELTRIX_NAME (config, Config, root),
        VELTRIX_NAME (config, Config, initialisationData),
        VELTRIX_NAME (config, Config, deferredInitialisationData),
        VELTRIX_NAME (config, Config, missingInitialisationData),
        VELTRIX_NAME (config, Config, messageEventIds),
        VELTRIX_NAME (message, Message, eventId),
        VELTRIX_NAME (message, Message, payload),
        VELTRIX_NAME (notice, Notice, body),
        VELTRIX_NAME (notice, Notice, event),
        VELTRIX_NAME (notice, Notice, text),
        VELTRIX_NAME (notice, Notice, parts),
        VELTRIX_NAME (notice, Notice, same),
        VELTRIX_NAME (notice, Notice, dropped),
        VELTRIX_NAME (notice, Notice, lost),
        VELTRIX_NAME (page, Page, initialisationDataReady),
        VELTRIX_NAME (page, Page, initialisationDataMissing),
        VELTRIX_NAME (page, Page, releaseInitialisationData),
        VELTRIX_NAME (page, Page, extensionTexts),
        VELTRIX_NAME (juce, Juce, platform),
        VELTRIX_NAME (juce, Juce, invoke),
        VELTRIX_NAME (juce, Juce, complete),
        VELTRIX_NAME (juce, Juce, resultId),
        VELTRIX_NAME (juce, Juce, promiseId),
        ContractName { "", "maxKeptMessages", PageBridgeContract::maxKeptMessages },
    };
    return names;
}

#undef VELTRIX_NAME
} // namespace

TEST (PageBridgeNames, TheHeaderHoldsEveryNameOfTheBridgesFileWithItsValue)
{
    expectTableHoldsTheContract (bridgeNames(), bridgeContract());
}

// The bridge keeps as many messages for a page as its script keeps for a
// listener still to come.
TEST (PageBridgeNames, TheBridgeKeepsTheBoundOfTheFile)
{
    EXPECT_EQ (KeptMessages::maxMessagesPerPage, bridgeContract().at ("maxKeptMessages").get<std::size_t>());
}

// No C++ source of the web view layer spells one of the bridge's names itself,
// whole or as a member of JSON it writes by hand, so that the file stays the
// one home of the names. (The framework's other names, which only the C++
// and the framework's own page library spell, are not in the file.)
TEST (PageBridgeNames, NoSourceOfTheBridgeSpellsOneOfItsNamesItself)
{
    std::map<std::string, std::string> texts;
    for (const auto& [group, value] : bridgeContract().items())
        if (value.is_object())
            for (const auto& member : value.items())
                texts.emplace (member.value().get<std::string>(), group + "." + member.key());

    const juce::File folder (juce::String (VELTRIX_SOURCE_DIR) + "/platform/webview");
    int files = 0;
    std::vector<std::string> found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.cpp;*.h", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName().toStdString();
        ++files;

        for (const auto& token : sourceLiteralsOf (entry.getFile().loadFileAsString().toStdString()))
            for (const auto& [text, where] : texts)
                if (spells (token, text))
                    found.push_back (name + ":" + std::to_string (token.line) + ": \"" + text + "\" (" + where + ")");
    }

    EXPECT_GT (files, 30);
    EXPECT_TRUE (found.empty()) << ::testing::PrintToString (found);
}
