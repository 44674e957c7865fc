#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace veltrix::test
{
// The plug-in's own blob inside the host layer's wrapper.
inline juce::MemoryBlock wrapForHost (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement hostWrapper ("VST3PluginState");
    hostWrapper.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (hostWrapper, hostState);
    return hostState;
}

// The plug-in's own blob out of what the host layer saved; nothing when the
// wrapper is not there or not well formed.
inline std::optional<juce::MemoryBlock> unwrapFromHost (const juce::MemoryBlock& hostState)
{
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock pluginState;
    if (component == nullptr || ! pluginState.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;
    return pluginState;
}

struct SavedState
{
    std::string xml;                               // the saved copy of the state tree
    std::string json;
    std::map<std::string, std::string> pictures;   // id -> bytes
};

// The tree, the JSON part and the pictures of what the plug-in gives the host to
// keep; nothing when the blob is not well formed.
inline std::optional<SavedState> savedStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto unwrapped = unwrapFromHost (hostState);
    if (! unwrapped.has_value())
        return std::nullopt;
    const auto& blob = *unwrapped;

    const auto* data = static_cast<const std::uint8_t*> (blob.getData());
    std::size_t offset = 0;
    const auto u32 = [&]() -> std::optional<std::uint32_t>
    {
        if (offset + 4 > blob.getSize())
            return std::nullopt;
        const auto v = juce::ByteOrder::littleEndianInt (data + offset);
        offset += 4;
        return v;
    };

    SavedState state;
    const auto xmlLength = u32();
    if (! xmlLength || offset + *xmlLength > blob.getSize())
        return std::nullopt;
    if (const auto tree = juce::AudioProcessor::getXmlFromBinary (data + offset, (int) *xmlLength))
        state.xml = tree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    offset += *xmlLength;
    const auto jsonLength = u32();
    if (! jsonLength || offset + *jsonLength > blob.getSize())
        return std::nullopt;
    state.json.assign (reinterpret_cast<const char*> (data + offset), *jsonLength);
    offset += *jsonLength;

    const auto count = u32();
    for (std::uint32_t i = 0; count && i < *count; ++i)
    {
        if (offset >= blob.getSize())
            return std::nullopt;
        const auto* idStart = reinterpret_cast<const char*> (data + offset);
        const auto idLength = strnlen (idStart, blob.getSize() - offset);
        offset += idLength + 1;
        const auto length = u32();
        if (! length || offset + *length > blob.getSize())
            return std::nullopt;
        state.pictures[std::string (idStart, idLength)] = std::string (reinterpret_cast<const char*> (data + offset), *length);
        offset += *length;
    }
    return state;
}
} // namespace veltrix::test
