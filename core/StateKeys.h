#pragma once

#include <juce_core/juce_core.h>

#include "BridgeContract.h"

// The names in the processor's state tree. Every saved project holds these
// texts, and the page reads the tree's properties by them (those it reads
// come from the bridge contract): a text never changes, or projects saved
// before would lose what they stored.
namespace StateKeys
{
// The tree's own type, the name of its element in the saved state.
static const juce::Identifier savedParams { "savedParams" };

// Account (1) or local (2) mode (the values are the bridge contract's modes).
static const juce::Identifier mode { BridgeContract::StateTree::mode };
static const juce::Identifier uniqueId { BridgeContract::StateTree::uniqueId };
static const juce::Identifier pluginVersion { "pluginVersion" };

// The editor's size.
static const juce::Identifier width { "width" };
static const juce::Identifier height { "height" };

// Local mode.
static const juce::Identifier localTrackTitle { BridgeContract::StateTree::localTrackTitle };
static const juce::Identifier localFolderName { "localFolderName" };

// The signed-in user.
static const juce::Identifier userAccountId { "userAccountId" };
static const juce::Identifier userId { "userId" };
static const juce::Identifier userEmail { "userEmail" };

// The account-mode selection.
static const juce::Identifier selectedUserAccountId { "selectedUserAccountId" };
static const juce::Identifier selectedProjectId { BridgeContract::StateTree::selectedProjectId };
static const juce::Identifier selectedProjectTitle { "selectedProjectTitle" };
static const juce::Identifier selectedVersionId { BridgeContract::StateTree::selectedVersionId };
static const juce::Identifier selectedVersionTitle { "selectedVersionTitle" };
static const juce::Identifier selectedTrackId { BridgeContract::StateTree::selectedTrackId };
static const juce::Identifier selectedTrackTitle { "selectedTrackTitle" };

// The pictures shown.
static const juce::Identifier imageIndex { "imageIndex" };
static const juce::Identifier pictures { "pictures" };
static const juce::Identifier positions { "positions" };
static const juce::Identifier metadata { "metadata" };

// Change notifications to the editor, and an older placeholder; neither is saved.
static const juce::Identifier trigger { "trigger" };
static const juce::Identifier dummy { "dummy" };
} // namespace StateKeys
