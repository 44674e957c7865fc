#pragma once

#include <juce_core/juce_core.h>

namespace quonx
{
// The result for a DNS-SD error code: ok for 0, otherwise a failure whose
// message names the error ("bonjour error: ..."; "bonjour error: Unhandled" for
// a code the API does not define).
juce::Result bonjourErrorText (int code);
} // namespace quonx
