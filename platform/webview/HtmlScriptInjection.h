#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

// Whether a MIME type names an HTML document ("text/html", in any letter case,
// with or without parameters such as a charset).
bool isHtmlMimeType (const juce::String& mimeType);

// The document with the markup inserted where it comes before every script
// of the page: right after the opening <head> tag; in a document without one,
// right after the opening <html> tag, else after a leading doctype, else at
// the very start (after a byte-order mark). Comments are skipped while
// looking; a <header> tag is not a head.
std::string injectIntoHtml (std::string_view html, std::string_view markup);
