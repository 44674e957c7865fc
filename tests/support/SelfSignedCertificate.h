#pragma once

#include <juce_core/juce_core.h>

namespace veltrix::test
{
// A fresh key and a certificate for 127.0.0.1 signed with that key (trusted by
// nobody), written as PEM files into a temporary folder removed on destruction.
struct SelfSignedCertificate
{
    SelfSignedCertificate();
    ~SelfSignedCertificate();

    juce::File folder;
    juce::File certificateFile;
    juce::File keyFile;
};
} // namespace veltrix::test
