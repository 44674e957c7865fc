#pragma once

#include <juce_core/juce_core.h>

// Folders the plug-in keeps its users' pictures in are the owner's alone.
namespace veltrix
{
// Makes the folder exist, creating each missing parent too, all readable by
// the owner only (0700); the folder itself is set to 0700 when it existed
// with other rights (parents that existed already are left as they are).
// Safe when other threads create the same folders at the same time. False
// when the folder does not stand afterwards.
bool makePrivateFolder (const juce::File& folder);
} // namespace veltrix
