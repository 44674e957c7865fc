// A plug-in side for driving the page bridge from a real browser: a PageBridge
// (no WebKit, no display) serving a small page that uses JUCE's own frontend
// library, with a few native functions. The end-to-end tests start it, read
// the root address from its first line of output and open that root in
// headless Chromium.
//
//     veltrix_bridge_test_host <folder of juce-framework-frontend-mirror>
//
// Prints "ROOT <address>" once listening. Commands on standard input, one a line:
//     emit <eventId> <JSON value>    emits the event to every connected page
//     quit                           ends the program (so does the end of input)

#include "platform/webview/PageBridge.h"

#include <juce_events/juce_events.h>

#include <openssl/evp.h>

#include <iostream>
#include <thread>

namespace
{
const char* const pageHtml = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Bridge test page</title>
<script type="module" src="./app.js"></script>
</head>
<body><p id="state">loading</p></body>
</html>
)html";

// Runs after the bootstrap and the user script: records what it found, makes
// a native call at once (before the event stream is likely open), then hands
// the frontend library to the test.
const char* const appScript = R"js(import * as juce from "./juce/index.js";

window.bridgeTest = {
  juce: juce,
  userScriptRanFirst: window.userScriptMark === "ran",
  juceDefinedFirst: typeof window.__JUCE__ === "object" && typeof window.__JUCE__.backend === "object",
  earlyResult: juce.getNativeFunction("echo")("early"),
};
document.getElementById("state").textContent = "ready";
)js";

const char* const userScript = R"js(window.userScriptMark = "ran";)js";

WebResource textResource (const juce::String& text, const juce::String& mimeType)
{
    WebResource resource;
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    resource.data.resize (size);

    if (size > 0)
        std::memcpy (resource.data.data(), utf8, size);
    resource.mimeType = mimeType;
    return resource;
}

// The text the "emitLarge" native sends: the pattern repeated until at least
// the given number of bytes. The tests build the same text to compare.
juce::String largeText (int minimumBytes)
{
    const auto pattern = juce::String::fromUTF8 ("data:image/jpeg;base64,/9j/4AAQ+Zk= \"q\" \\ \n\r\t </script> "
                                                 "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ");
    const int patternBytes = static_cast<int> (pattern.getNumBytesAsUTF8());
    const int count = (minimumBytes + patternBytes - 1) / patternBytes;
    return juce::String::repeatedString (pattern, count);
}

// A document like the editor's pictures event: a description and count data
// URLs of pictureBytes each, every one different, written as JSON text.
std::string pictureDocument (const juce::String& description, int count, int pictureBytes)
{
    static constexpr char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "{\"description\":";
    text += juce::JSON::toString (description).toStdString();
    text += ",\"pictures\":{";

    for (int i = 0; i < count; ++i)
    {
        text += (i == 0 ? "\"picture-" : ",\"picture-") + std::to_string (i) + "\":\"data:image/jpeg;base64,";

        for (int k = 0; k < pictureBytes; ++k)
            text += base64[(k * 7 + i) % 64];

        text += '"';
    }

    return text + "}}";
}

std::string sha256Hex (const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest (text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);

    std::string hex;

    for (unsigned int i = 0; i < size; ++i)
        hex += juce::String::toHexString (static_cast<int> (digest[i])).paddedLeft ('0', 2).toStdString();

    return hex;
}

class Host
{
public:
    explicit Host (const juce::File& frontendFolder)
        : bridge (makeOptions (frontendFolder))
    {
    }

    PageBridge& getBridge() { return bridge; }

private:
    PageBridgeOptions makeOptions (const juce::File& frontendFolder)
    {
        return PageBridgeOptions{}
            .withNativeIntegrationEnabled()
            .withInitialisationData ("appProperties", R"({"mode":"2"})")
            .withInitialisationData ("status", R"({"status":{"internet":true}})")
            .withInitialisationData ("multi", 1)
            .withInitialisationData ("multi", 2)
            .withUserScript (userScript)
            .withResourceProvider ([frontendFolder] (const juce::String& path) -> std::optional<WebResource>
            {
                if (path == "/" || path == "/index.html")
                    return textResource (pageHtml, "text/html");

                if (path == "/app.js")
                    return textResource (appScript, "text/javascript");

                for (const auto* name : { "index.js", "check_native_interop.js" })
                    if (path == juce::String ("/juce/") + name)
                        return textResource (frontendFolder.getChildFile (name).loadFileAsString(), "text/javascript");

                return std::nullopt;
            })
            // Answers its arguments.
            .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete)
            {
                complete (juce::var (args));
            })
            // Emits "progress" {index} count times, then answers "done".
            .withNativeFunction ("emitThenComplete", [this] (const juce::Array<juce::var>& args, auto complete)
            {
                for (int i = 0; i < static_cast<int> (args[0]); ++i)
                {
                    auto* progress = new juce::DynamicObject();
                    progress->setProperty ("index", i);
                    bridge.emitEvent ("progress", juce::var (progress));
                }

                complete ("done");
            })
            // Emits "large" with largeText (args[0]) as a string, then answers its length in bytes.
            .withNativeFunction ("emitLarge", [this] (const juce::Array<juce::var>& args, auto complete)
            {
                const auto text = largeText (static_cast<int> (args[0]));
                bridge.emitEvent ("large", text);
                complete (static_cast<juce::int64> (text.getNumBytesAsUTF8()));
            })
            // Emits "pictures" with pictureDocument (args[0], args[1], args[2]) as
            // a string, then answers {"bytes", "sha256"} of the text emitted.
            .withNativeFunction ("emitDocument", [this] (const juce::Array<juce::var>& args, auto complete)
            {
                const auto text = pictureDocument (args[0].toString(), static_cast<int> (args[1]), static_cast<int> (args[2]));
                bridge.emitEvent ("pictures", juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));

                auto* answer = new juce::DynamicObject();
                answer->setProperty ("bytes", static_cast<juce::int64> (text.size()));
                answer->setProperty ("sha256", juce::String (sha256Hex (text)));
                complete (juce::var (answer));
            })
            // Keeps its argument, in arrival order.
            .withNativeFunction ("record", [this] (const juce::Array<juce::var>& args, auto complete)
            {
                recorded.add (args[0]);
                complete (recorded.size());
            })
            .withNativeFunction ("recorded", [this] (const juce::Array<juce::var>&, auto complete)
            {
                complete (juce::var (recorded));
            })
            // Answers its argument from another thread, later.
            .withNativeFunction ("completeLater", [] (const juce::Array<juce::var>& args, auto complete)
            {
                std::thread ([complete, value = args[0]]
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    complete (value);
                }).detach();
            });
    }

    juce::Array<juce::var> recorded;
    PageBridge bridge;
};

void readCommands (PageBridge& bridge)
{
    std::string line;

    while (std::getline (std::cin, line))
    {
        if (line == "quit")
            break;

        const auto text = juce::String::fromUTF8 (line.c_str());

        if (text.startsWith ("emit "))
        {
            const auto rest = text.fromFirstOccurrenceOf ("emit ", false, false);
            const auto eventId = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto payload = juce::JSON::fromString (rest.fromFirstOccurrenceOf (" ", false, false));

            juce::MessageManager::callAsync ([&bridge, eventId, payload] { bridge.emitEvent (eventId, payload); });
        }
    }

    juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: veltrix_bridge_test_host <folder of juce-framework-frontend-mirror>\n";
        return 2;
    }

    const juce::File frontendFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! frontendFolder.getChildFile ("index.js").existsAsFile())
    {
        std::cerr << "no index.js in " << frontendFolder.getFullPathName() << "\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto host = std::make_unique<Host> (frontendFolder);

    if (! host->getBridge().isRunning())
    {
        std::cerr << "the page bridge did not start\n";
        return 1;
    }

    std::cout << "ROOT " << host->getBridge().getRoot() << std::endl;

    std::thread commands ([&] { readCommands (host->getBridge()); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    host.reset();
    commands.join();
    return 0;
}
