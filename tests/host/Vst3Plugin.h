#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/SavedHostState.h"
#include "support/StateBlob.h"

namespace veltrix::test
{
// The built Veltrix.vst3 through JUCE's own VST3 hosting layer.
inline juce::VST3PluginFormat& vst3Format()
{
    static juce::VST3PluginFormat format;
    return format;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadVeltrixVst3 (juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    vst3Format().findAllTypesForFile (found, VELTRIX_VST3_BUNDLE);

    if (found.size() != 1)
    {
        error = "no plug-in found in " VELTRIX_VST3_BUNDLE;
        return nullptr;
    }

    return vst3Format().createInstanceFromDescription (*found[0], 48000.0, 256, error);
}

// What a host saved for an instance in local mode ("mode" 2), in the host
// layer's own wrapper: the instance starts the LAN receiver on its first prepare.
inline juce::MemoryBlock localModeHostState()
{
    Blob blob;
    blob.xmlBlock (R"(<savedParams mode="2" localTrackTitle="Keys"/>)").json ("{}").u32 (0);
    return wrapForHost (blob.block());
}
} // namespace veltrix::test
