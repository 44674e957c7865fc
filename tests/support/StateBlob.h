/*
 * Builds a byte blob by appending fields to one memory stream. Each call returns the same Blob, so
 * calls chain, and block() copies out what has been written so far. Numbers go as four
 * little-endian bytes, and the sized fields put such a length before their bytes.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltrix::test
{
// Builds blobs field by field, the way the host hands them back.
struct Blob
{
    juce::MemoryOutputStream out;

    Blob& u32 (uint32_t v) { out.writeInt ((int) v); return *this; }
    Blob& bytes (const void* p, size_t n) { out.write (p, n); return *this; }
    Blob& text (const std::string& s) { return bytes (s.data(), s.size()); }
    Blob& xmlBlock (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return u32 ((uint32_t) block.getSize()).bytes (block.getData(), block.getSize());
    }
    Blob& json (const std::string& s) { return u32 ((uint32_t) s.size()).text (s); }
    Blob& picture (const std::string& id, const std::vector<std::uint8_t>& b)
    {
        // The id, then the one zero byte of the empty literal as its end, then a length and the
        // bytes: picture ("a", { 1, 2 }) gives 'a', 0, 2 0 0 0, 1, 2.
        return text (id).bytes ("", 1).u32 ((uint32_t) b.size()).bytes (b.data(), b.size());
    }
    juce::MemoryBlock block() { return out.getMemoryBlock(); }
};

} // namespace veltrix::test
