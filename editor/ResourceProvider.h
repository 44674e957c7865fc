#pragma once

#include "platform/webview/WebResource.h"

#include <juce_core/juce_core.h>

#include <optional>

// Serves the page from the archive compiled into the module. Paths are those
// under the browser's resource root: "/" for the root, "/assets/x.js", ...

// The answer for one request path, from the module's archive (and, when the
// archive has no index.html, the fallback page beside the module).
std::optional<WebResource> serveWebResource (const juce::String& path);

// The same, from a given archive and fallback page opener.
std::optional<WebResource> serveWebResourceFrom (juce::ZipFile& archive, const juce::String& path,
                                                 const std::function<std::unique_ptr<juce::InputStream>()>& openFallback);

// The shared reader of the module's archive, made on first use (thread-safe).
juce::ZipFile& getWebAppArchive();

// The MIME type of a file extension ("" for an unknown one); case-insensitive.
juce::String mimeTypeForExtension (const juce::String& extension);

// All of a stream's stated length, read in chunks of at most maxChunk bytes;
// bytes it does not deliver stay zero.
std::vector<std::byte> readWholeStream (juce::InputStream& stream, size_t maxChunk = 1879048192);

// The folder in which the fallback page is looked for, starting from a module file.
juce::File findExamplesFolder();
juce::File findExamplesFolderFrom (const juce::File& moduleFile);

// The fallback page, or nothing.
std::unique_ptr<juce::InputStream> openFallbackPage();
std::unique_ptr<juce::InputStream> openFallbackPageIn (const juce::File& examplesFolder);
