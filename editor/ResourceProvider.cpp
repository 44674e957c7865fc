/*
 * Serves the web page from a zip archive compiled into the module. One shared reader holds the
 * archive, and each request path is found by a linear search of its entries. A matching entry is
 * read whole into memory and given a MIME type from its extension. When the archive has no
 * index.html, a fallback HTML file is looked for in an examples folder near the module. Every
 * failure, thrown ones included, ends as an empty answer.
 */
#include "editor/ResourceProvider.h"

#include "WebAppArchive.h"

#include <dlfcn.h>

#include <map>
#include <cxxabi.h>

namespace
{
struct ArchiveReader
{
    // Reads the compiled-in bytes in place without copying them; the stream is declared before the
    // zip reader that reads from it, so it is built first and destroyed last.
    juce::MemoryInputStream stream { WebAppArchive::webapp_zip, (size_t) WebAppArchive::webapp_zipSize, false };
    juce::ZipFile zip { stream };   // reads the central directory once
};

juce::File moduleFile()
{
    Dl_info info {};
    // dladdr on a function of this file names the shared object holding it, the plug-in rather
    // than the host; when that fails, the executable is used instead.
    if (dladdr (reinterpret_cast<const void*> (&moduleFile), &info) != 0 && info.dli_fname != nullptr)
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

bool pathExists (const juce::File& f)
{
    // A file with an empty path is never taken as existing.
    return f.getFullPathName().isNotEmpty() && f.exists();
}
} // namespace

juce::ZipFile& getWebAppArchive()
{
    static ArchiveReader reader;   // thread-safe one-time initialisation
    return reader.zip;
}

juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> table {
        { "htm", "text/html" },        { "html", "text/html" },  { "txt", "text/plain" },
        { "jpg", "image/jpeg" },       { "jpeg", "image/jpeg" }, { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },                   { "json", "application/json" },
        { "png", "image/png" },        { "css", "text/css" },    { "map", "application/json" },
        { "js", "text/javascript" },   { "woff2", "font/woff2" },
    };

    const auto it = table.find (extension.toLowerCase());
    return it != table.end() ? it->second : juce::String();
}

std::vector<std::byte> readWholeStream (juce::InputStream& stream, size_t maxChunk)
{
    const auto total = stream.getTotalLength();
    // An unknown (negative) length gives an empty vector, and nothing is read.
    std::vector<std::byte> bytes ((size_t) std::max<juce::int64> (0, total));
    stream.setPosition (0);

    size_t done = 0;
    while (done < bytes.size())
    {
        // Each read is capped below the int range; reading stops once the whole
        // remainder has arrived, not after the first full chunk.
        const auto remaining = bytes.size() - done;
        const auto got = stream.read (bytes.data() + done, (int) std::min (remaining, maxChunk));
        // A short or failed read leaves the rest zero: with 10 bytes stated, where 4 arrive and
        // then 0, bytes 4 to 9 stay zero.
        if (got < 1 || (size_t) got == remaining)
            break;
        done += (size_t) got;
    }
    return bytes;
}

std::optional<WebResource> serveWebResourceFrom (juce::ZipFile& archive, const juce::String& path,
                                                 const std::function<std::unique_ptr<juce::InputStream>()>& openFallback)
{
    try
    {
        // "/" maps to index.html and "/assets/x.js" to "assets/x.js"; a path with no slash becomes
        // an empty name.
        const auto name = path == "/" ? juce::String ("index.html")
                                      : (path.containsChar ('/') ? path.fromFirstOccurrenceOf ("/", false, false) : juce::String());

        for (int i = 0; i < archive.getNumEntries(); ++i)
        {
            const auto* entry = archive.getEntry (i);
            if (entry == nullptr || entry->filename != name)
                continue;

            std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));
            if (stream == nullptr)
                return std::nullopt;

            // A name without a dot is its own extension, so "LICENSE" gets an empty MIME type.
            const auto extension = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", false, false) : name;
            return WebResource { readWholeStream (*stream), mimeTypeForExtension (extension) };
        }

        // Only a missing index.html falls back; a found entry whose stream cannot be opened gives
        // nothing.
        if (name == "index.html")
            if (auto fallback = openFallback())
                return WebResource { readWholeStream (*fallback), "text/html" };
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        // Rethrown because glibc stops a cancelled thread by this unwinding exception, which must
        // not be swallowed.
        throw;
    }
    catch (...)
    {
    }

    return std::nullopt;
}

std::optional<WebResource> serveWebResource (const juce::String& path)
{
    return serveWebResourceFrom (getWebAppArchive(), path, [] { return openFallbackPage(); });
}

juce::File findExamplesFolderFrom (const juce::File& module)
{
    if (const auto beside = module.getParentDirectory().getChildFile ("examples"); pathExists (beside))
        return beside;

    auto current = module;
    // Walks up at most 15 levels, taking a folder named examples or one beside an ancestor;
    // failing that, it returns the ancestor reached after 15 levels, which need not be an examples
    // folder.
    for (int round = 0; round < 15; ++round)
    {
        if (current.getFileName() == "examples")
            return current;
        if (const auto sibling = current.getParentDirectory().getChildFile ("examples"); pathExists (sibling))
            return sibling;
        current = current.getParentDirectory();
    }
    return current;
}

juce::File findExamplesFolder()
{
    return findExamplesFolderFrom (moduleFile());
}

std::unique_ptr<juce::InputStream> openFallbackPageIn (const juce::File& examplesFolder)
{
    const auto page = examplesFolder.getChildFile ("Assets").getChildFile ("webviewplugin-gui-fallback.html");
    // An empty path, or a directory of that name, gives nothing.
    if (page.getFullPathName().isEmpty() || page.isDirectory())
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (page);
    if (! stream->openedOk())
        return nullptr;
    return stream;
}

std::unique_ptr<juce::InputStream> openFallbackPage()
{
    return openFallbackPageIn (findExamplesFolder());
}
