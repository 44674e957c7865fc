#pragma once

#include <string_view>

// Whether no array or object in the JSON text lies deeper than maxDepth
// (strings are skipped; the text need not be valid JSON). Text from outside is
// checked with this before a recursive parser or writer walks it.
bool jsonNestingWithin (std::string_view text, int maxDepth);
