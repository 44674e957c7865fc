/*
 * Tests how web resources are served: exact path lookup in a zip archive with a MIME type by
 * extension, the archive built into the module with its page and assets, a fallback page read from
 * an examples folder when the archive has no index, the upward search for that folder, the
 * extension table, and reading streams whole in chunks.
 */
#include <gtest/gtest.h>

#include "editor/ResourceProvider.h"
#include "support/TestHome.h"

namespace
{
// Copies the bytes with their explicit length, so embedded zero bytes survive; the padding check
// in MimeTableAndShortStreams relies on that.
std::string text (const std::vector<std::byte>& bytes)
{
    return std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size());
}

// An archive made in the test, entries in the given order.
struct TestArchive
{
    explicit TestArchive (const std::vector<std::pair<juce::String, std::string>>& entries)
    {
        juce::ZipFile::Builder builder;
        for (const auto& [name, content] : entries)
        {
            if (name.endsWithChar ('/'))
                continue;   // the builder cannot add folder entries; the real archive's are checked below
            // The input stream copies the content (last argument true), so it stays valid after
            // entries goes away, and the builder takes ownership of it; every entry gets
            // compression level 9 and one fixed time.
            builder.addEntry (new juce::MemoryInputStream (content.data(), content.size(), true), 9, name, juce::Time (2025, 4, 2, 12, 0));
        }
        builder.writeToStream (out, nullptr);
        // This stream reads straight from out's buffer without copying, so out must outlive stream
        // and zip; members are destroyed in reverse order, zip first.
        stream = std::make_unique<juce::MemoryInputStream> (out.getData(), out.getDataSize(), false);
        zip = std::make_unique<juce::ZipFile> (*stream);
    }

    juce::MemoryOutputStream out;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> zip;
};

// A fallback opener that never finds a page, so a miss stays a miss.
std::unique_ptr<juce::InputStream> noFallback() { return nullptr; }
} // namespace

TEST (ResourceProvider, PathsOfTheArchive)
{
    TestArchive archive ({ { "index.html", "<html>page</html>" }, { "icon.svg", "<svg/>" },
                           { "assets/index-1.css", "body{}" }, { "assets/index-2.js", "x=1" },
                           { "assets/Photo.PNG", "png" }, { "LICENSE", "text" } });

    struct Case { const char* path; bool found; const char* body; const char* mime; };
    // The cases fix the lookup rules: "/" means index.html, names match case-sensitively while
    // extensions do not (Photo.PNG is image/png), a query string is not stripped, the path must
    // start with exactly one slash, ".." is not resolved, and an unknown extension or none gives
    // an empty MIME type.
    const Case cases[] = {
        { "/", true, "<html>page</html>", "text/html" },
        { "/index.html", true, "<html>page</html>", "text/html" },
        { "/icon.svg", true, "<svg/>", "image/svg+xml" },
        { "/assets/index-1.css", true, "body{}", "text/css" },
        { "/assets/index-2.js", true, "x=1", "text/javascript" },
        { "/assets/Photo.PNG", true, "png", "image/png" },
        { "/LICENSE", true, "text", "" },
        { "/Index.html", false, "", "" },
        { "/index.html?x=1", false, "", "" },
        { "/missing.js", false, "", "" },
        { "", false, "", "" },
        { "index.html", false, "", "" },
        { "//index.html", false, "", "" },
        { "/../index.html", false, "", "" },
    };

    for (const auto& c : cases)
    {
        const auto answer = serveWebResourceFrom (*archive.zip, c.path, noFallback);
        // ASSERT ends the test at the first wrong found-state, so the body checks never run on a
        // missing answer.
        ASSERT_EQ (answer.has_value(), c.found) << c.path;
        if (answer)
        {
            EXPECT_EQ (text (answer->data), c.body) << c.path;
            EXPECT_EQ (answer->mimeType, c.mime) << c.path;
        }
    }
}

TEST (ResourceProvider, TheModulesArchiveHoldsThePage)
{
    auto& archive = getWebAppArchive();
    ASSERT_GT (archive.getNumEntries(), 0);

    const auto page = serveWebResource ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    const auto html = text (page->data);
    EXPECT_NE (html.find ("<div id=\"app\""), std::string::npos);

    int scripts = 0, styles = 0;
    bool folder = false;
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto name = archive.getEntry (i)->filename;
        // The folder entry can only come from the real archive, since TestArchive skips names
        // ending in a slash.
        if (name == "assets/")
            folder = true;
        // Every entry, the folder included, must be served under its name with a leading slash.
        const auto answer = serveWebResource ("/" + name);
        ASSERT_TRUE (answer.has_value()) << name;
        if (name.endsWith (".js")) { ++scripts; EXPECT_EQ (answer->mimeType, "text/javascript"); }
        if (name.endsWith (".css")) { ++styles; EXPECT_EQ (answer->mimeType, "text/css"); }
        // Everything the page refers to is in the archive under the name it uses.
        if (name.startsWith ("assets/") && name != "assets/")
            EXPECT_NE (html.find (name.toStdString()), std::string::npos) << name;
    }
    EXPECT_EQ (scripts, 1);
    EXPECT_EQ (styles, 1);
    EXPECT_TRUE (folder);

    const auto folderEntry = serveWebResource ("/assets/");
    ASSERT_TRUE (folderEntry.has_value());
    // A folder entry is served, but with no bytes and no MIME type.
    EXPECT_TRUE (folderEntry->data.empty());
    EXPECT_EQ (folderEntry->mimeType, "");
}

TEST (ResourceProvider, FallbackPageWhenTheArchiveHasNoIndex)
{
    TestArchive archive (std::vector<std::pair<juce::String, std::string>> { { "other.txt", "x" } });
    // A fresh folder named with a Uuid keeps runs from seeing each other's files.
    const auto examples = veltrix::test::temporaryHome().getChildFile ("examples-" + juce::Uuid().toString()).getChildFile ("examples");
    const auto page = examples.getChildFile ("Assets").getChildFile ("webviewplugin-gui-fallback.html");
    // The page is put at Assets/webviewplugin-gui-fallback.html inside examples, where
    // openFallbackPageIn has to find it.
    const auto opener = [&] { return openFallbackPageIn (examples); };

    EXPECT_FALSE (serveWebResourceFrom (*archive.zip, "/", opener).has_value());   // absent

    // A directory at the page's path is not taken for the page.
    ASSERT_TRUE (page.createDirectory());                                         // a folder
    EXPECT_FALSE (serveWebResourceFrom (*archive.zip, "/", opener).has_value());
    ASSERT_TRUE (page.deleteRecursively());

    ASSERT_TRUE (page.replaceWithText ("<html>fallback</html>"));                  // present
    const auto answer = serveWebResourceFrom (*archive.zip, "/", opener);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (text (answer->data), "<html>fallback</html>");
    EXPECT_EQ (answer->mimeType, "text/html");
    // The fallback replaces only the index; other missing paths still give nothing.
    EXPECT_FALSE (serveWebResourceFrom (*archive.zip, "/missing.css", opener).has_value());
}

TEST (ResourceProvider, ExamplesFolderSearch)
{
    const auto root = veltrix::test::temporaryHome().getChildFile ("layout-" + juce::Uuid().toString());
    const auto module = root.getChildFile ("a/b/c/Veltrix.so");
    ASSERT_TRUE (module.create());

    // Nothing anywhere: after 15 rounds the walk ends at some ancestor.
    EXPECT_FALSE (findExamplesFolderFrom (module).getFileName() == "examples");

    ASSERT_TRUE (root.getChildFile ("a/examples").createDirectory());
    // From a/b/c/Veltrix.so the search climbs parent folders and finds a/examples two levels up.
    EXPECT_EQ (findExamplesFolderFrom (module), root.getChildFile ("a/examples"));

    ASSERT_TRUE (root.getChildFile ("a/b/c/examples").createDirectory());
    // A nearer examples folder wins: a/b/c/examples is found before a/examples.
    EXPECT_EQ (findExamplesFolderFrom (module), root.getChildFile ("a/b/c/examples"));
}

TEST (ResourceProvider, MimeTableAndShortStreams)
{
    // Extensions are matched without regard to case; an unknown one gives an empty string.
    EXPECT_EQ (mimeTypeForExtension ("WOFF2"), "font/woff2");
    EXPECT_EQ (mimeTypeForExtension ("ico"), "image/vnd.microsoft.icon");
    EXPECT_EQ (mimeTypeForExtension ("map"), "application/json");
    EXPECT_EQ (mimeTypeForExtension ("exe"), "");

    // A stream that states more than it delivers gives its stated length, zero-padded.
    struct ShortStream : juce::InputStream
    {
        juce::int64 getTotalLength() override { return 10; }
        bool isExhausted() override { return position >= 4; }
        int read (void* dest, int n) override
        {
            // Hands out at most 4 bytes over all calls: with position 0 and n 10, count is 4; once
            // position is 4, count is 0.
            const int count = (int) std::min<juce::int64> (n, 4 - position);
            if (count <= 0) return 0;
            std::memset (dest, 'a', (size_t) count);
            position += count;
            return count;
        }
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 p) override { position = p; return true; }
        juce::int64 position = 0;
    } stream;

    const auto bytes = readWholeStream (stream);
    ASSERT_EQ (bytes.size(), 10u);
    // The 4 delivered bytes, then 6 zero bytes of padding up to the stated length of 10.
    EXPECT_EQ (text (bytes), std::string ("aaaa") + std::string (6, '\0'));
}

TEST (ResourceProvider, StreamsLongerThanOneChunkAreReadWhole)
{
    const std::string content = "0123456789abcdefghijklmnopq";
    // The content is 27 bytes long, so chunk sizes below it, one under it, equal to it and above
    // it cover each boundary of the chunked read.
    for (size_t chunk : { (size_t) 1, (size_t) 4, (size_t) 9, (size_t) 26, (size_t) 27, (size_t) 100 })
    {
        juce::MemoryInputStream stream (content.data(), content.size(), false);
        EXPECT_EQ (text (readWholeStream (stream, chunk)), content) << "chunk " << chunk;
    }
}
