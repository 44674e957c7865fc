#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the tests of a contract file (a JSON file of names both the C++ and the
// page spell, from which a header is written) share.
namespace veltrix::test
{
// One name of a contract file: its group there ("" for a name of its own at
// the top), its member, and the value of the header's constant for it.
struct ContractName
{
    std::string group, member;
    nlohmann::json header;
};

// The file's JSON; an empty object, with a failure, when it cannot be read.
inline nlohmann::json readContractFile (const char* path)
{
    std::ifstream file (path);
    EXPECT_TRUE (file.is_open()) << path;
    return file.is_open() ? nlohmann::json::parse (file) : nlohmann::json::object();
}

// The table holds every name of the file and no other, each with the file's value.
inline void expectTableHoldsTheContract (const std::vector<ContractName>& table, const nlohmann::json& contract)
{
    std::set<std::pair<std::string, std::string>> inFile, inTable;
    for (const auto& [key, value] : contract.items())
    {
        if (value.is_object())
            for (const auto& member : value.items())
                inFile.emplace (key, member.key());
        else
            inFile.emplace ("", key);
    }

    for (const auto& name : table)
    {
        inTable.emplace (name.group, name.member);
        const auto& file = name.group.empty() ? contract.at (name.member) : contract.at (name.group).at (name.member);
        EXPECT_EQ (name.header, file) << name.group << "." << name.member;
    }

    std::vector<std::string> onlyInFile, onlyInTable;
    for (const auto& [group, member] : inFile)
        if (inTable.count ({ group, member }) == 0)
            onlyInFile.push_back (group + "." + member);
    for (const auto& [group, member] : inTable)
        if (inFile.count ({ group, member }) == 0)
            onlyInTable.push_back (group + "." + member);

    EXPECT_TRUE (onlyInFile.empty()) << "names of the contract file missing from the table: " << ::testing::PrintToString (onlyInFile);
    EXPECT_TRUE (onlyInTable.empty()) << "names of the table gone from the contract file: " << ::testing::PrintToString (onlyInTable);
}
} // namespace veltrix::test
