#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// One answer of the page's resource provider: the body and its MIME type.
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};
