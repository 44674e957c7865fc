// A plug-in instance for driving the real page from outside: a processor, its
// editor in a window on the X display (the embedded WebKit view shows the
// page), and the editor's page root printed so that headless Chromium can
// open the same page beside it. The end-to-end tests and the page benchmark
// start it, read what it prints and send it commands.
//
//     veltrix_editor_test_host [--token <token>] [--state <file>]
//
//     --token <token>    stores the user token in the settings file (under $HOME)
//                        before the processor is built, which signs it in at once
//                        against the web service that VELTRIX_WEB_SERVICE_BASE names
//                        (a closed loopback port when it is not set)
//     --state <file>     hands the processor the state blob in the file (as a host
//                        restores a saved project) before its first prepare; a blob
//                        in account mode starts the editor on the cloud view
//
// Prints, once the editor is up:
//     ROOT <address>      the editor's page root
//     LAN <port>          the LAN picture receiver's port (0 when it did not start)
// Commands on standard input, one a line; each is answered with one line,
// "OK ..." or "ERROR <reason>":
//     trigger [name]                      sets the change trigger (no name: the general one)
//     toast <type> <message>              queues a toast and triggers "toasts" (as the plug-in's
//                                         own operations do)
//     cachePicture <id> <bytes>           puts a data URL of at least this many bytes in the
//                                         cached pictures and triggers "pictures" (as a download would)
//     addPictures <count> [<w> <h>]       adds that many generated local pictures (64 x 48 unless
//                                         given) through the store, then triggers "pictures"
//     holdLargePictures <bytes> <full-size bytes>
//                                         gives every picture held a downscaled data URL of that many
//                                         bytes and a full-size one of the second size (Base64 text of
//                                         its own for each), then triggers "pictures"
//     describe <id> <text>                sets a local picture's description through the store, which
//                                         triggers "pictures"; answers "OK <microseconds since 1970 before>"
//     localPictures                       answers "OK <the local pictures as JSON>"
//     dataUrl <id> downscaled|fullSize    answers "OK <the data URL the processor holds for the picture>"
//     title                               answers "OK <the local track title>"
//     uniqueId                            answers "OK <the instance's unique id>" (0 before its first prepare)
//     titles                              answers "OK <JSON list of the titles the state took since
//                                         the last "titles">"
//     answered                            answers "OK <native calls the editor's bridge has answered,
//                                         from every page>"
//     kept                                answers "OK <messages and answers the bridge keeps for pages>
//                                         <bytes of document text it keeps> <bytes of initialisation
//                                         text it holds> <1 once it let go of them, else 0>"
//     selection                           answers "OK <JSON object: mode and the selected project,
//                                         version and track ids of the state tree>"
//     quit                                ends the program (so does the end of input)
//
// Exits with 0 once the editor is gone and every program it started (the web
// view program, WebKit's processes) has ended with it; with 3 when any of them
// still runs 20 s after the editor closed (named on standard error).

#include "core/VeltrixAudioProcessor.h"
#include "editor/VeltrixAudioProcessorEditor.h"
#include "host/ProcessTree.h"
#include "support/ClosedWebService.h"
#include "support/EditorDesktopWindow.h"
#include "support/TestSystemBus.h"
#include "support/X11ErrorHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include <unistd.h>

namespace
{
// The data URL "cachePicture" stores: the prefix, then a Base64 alphabet run
// repeated until the text has at least the given size. The tests build the
// same text to compare.
juce::String largeDataUrl (int minimumBytes)
{
    const juce::String prefix ("data:image/jpeg;base64,");
    const juce::String run ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    const int count = std::max (0, (minimumBytes - prefix.length() + run.length() - 1) / run.length());
    return prefix + juce::String::repeatedString (run, count);
}

// A JPEG picture as a data URL: a colour of its own with some grain, so that
// larger ones compress about as a photograph does.
juce::String generatedPicture (int index, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colour::fromHSV ((float) (index % 50) / 50.0f, 0.6f, 0.8f, 1.0f));
    juce::Random random (index + 1);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (random.nextInt (4) == 0)
                image.setPixelAt (x, y, image.getPixelAt (x, y).withMultipliedBrightness (0.7f + random.nextFloat() * 0.6f));

    return VeltrixAudioProcessor::encodeJpegDataUrl (image, 0.9f);
}

// A data URL of exactly that many bytes whose Base64 text is drawn from the
// seed, so that every picture's text differs.
juce::String distinctDataUrl (const juce::String& seed, int bytes)
{
    static constexpr char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "data:image/jpeg;base64,";
    juce::Random random (seed.hashCode64());
    text.reserve ((size_t) bytes);

    while (text.size() < (size_t) bytes)
    {
        auto bits = (juce::uint64) random.nextInt64();

        for (int i = 0; i < 10 && text.size() < (size_t) bytes; ++i, bits >>= 6)
            text += base64[bits & 63];
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::int64 microsecondsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds> (system_clock::now().time_since_epoch()).count();
}

// What the command line asks for.
struct Options
{
    juce::String token;
    juce::File state;
    juce::String error;
};

Options parseOptions (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String name (argv[i]);
        if ((name == "--token" || name == "--state") && i + 1 < argc)
        {
            const auto value = juce::String (juce::CharPointer_UTF8 (argv[++i]));
            if (name == "--token")
                options.token = value;
            else
                options.state = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else
        {
            options.error = "unknown or incomplete option: " + name;
        }
    }
    return options;
}

// Writes the user token into the settings file the processor reads at
// construction (under $HOME, in the same format).
bool storeUserToken (const juce::String& token)
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".ini";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (options);
    settings.setValue ("userToken", token);
    return settings.save();
}

class Host : private juce::ValueTree::Listener
{
public:
    explicit Host (const juce::MemoryBlock& state)
    {
        processor.getStateTree().addListener (this);
        if (! state.isEmpty())
            processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.prepareToPlay (48000.0, 512);
        window = std::make_unique<veltrix::test::EditorDesktopWindow> (processor.createEditor());
    }

    ~Host() override
    {
        window.reset();
        processor.releaseResources();
        processor.getStateTree().removeListener (this);
    }

    juce::String getRoot()
    {
        auto* editor = dynamic_cast<VeltrixAudioProcessorEditor*> (window->getContentComponent());
        return editor != nullptr ? editor->getBrowser().getResourceProviderRoot() : juce::String();
    }

    bool isInAccountMode()
    {
        const juce::ScopedLock sl (processor.stateLock());
        return (int) processor.getStateTree().getProperty ("mode", 1) == 1;
    }

    int getLanPort()
    {
        const juce::ScopedLock sl (processor.localServerLock);
        return processor.localPort;
    }

    // Runs one command on the message thread; answers its reply line.
    juce::String run (const juce::String& line)
    {
        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

        if (command == "trigger")
        {
            if (rest.isEmpty())
                processor.triggerChange();
            else
                processor.triggerChange (rest.toStdString());
            return "OK";
        }

        if (command == "toast")
        {
            const auto type = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto message = rest.fromFirstOccurrenceOf (" ", false, false);

            if (type.isEmpty() || message.isEmpty())
                return "ERROR toast <type> <message>";

            processor.pushToast ({ { "type", type.toStdString() }, { "message", message.toStdString() } });
            processor.triggerChange ("toasts");
            return "OK";
        }

        if (command == "cachePicture")
        {
            const auto id = rest.upToFirstOccurrenceOf (" ", false, false);
            const int bytes = rest.fromFirstOccurrenceOf (" ", false, false).getIntValue();

            if (id.isEmpty() || bytes <= 0)
                return "ERROR cachePicture <id> <bytes>";
            {
                const juce::ScopedLock sl (processor.stateLock());
                processor.pictureDataUrls[id] = largeDataUrl (bytes);
            }
            processor.triggerChange ("pictures");
            return "OK";
        }

        if (command == "addPictures")
        {
            const auto numbers = juce::StringArray::fromTokens (rest, " ", "");
            const int count = numbers[0].getIntValue();
            const int width = numbers.size() > 2 ? numbers[1].getIntValue() : 64;
            const int height = numbers.size() > 2 ? numbers[2].getIntValue() : 48;

            if (count <= 0 || width <= 0 || height <= 0 || width > 8000 || height > 8000)
                return "ERROR addPictures <count> [<width> <height>]";

            for (int i = 0; i < count; ++i)
                if (! processor.addLocalPicture (juce::Uuid().toDashedString(), generatedPicture (i, width, height), nullptr))
                    return "ERROR picture " + juce::String (i) + " was refused";

            processor.triggerChange ("pictures");
            return "OK";
        }

        if (command == "holdLargePictures")
        {
            const auto numbers = juce::StringArray::fromTokens (rest, " ", "");
            const int downscaled = numbers[0].getIntValue();
            const int fullSize = numbers[1].getIntValue();

            if (numbers.size() != 2 || downscaled <= 0 || fullSize <= 0)
                return "ERROR holdLargePictures <bytes> <full-size bytes>";
            {
                const juce::ScopedLock sl (processor.stateLock());

                for (auto& [id, dataUrl] : processor.pictureDataUrls)
                {
                    dataUrl = distinctDataUrl (id + " downscaled", downscaled);
                    processor.pictureDataUrlsHD[id] = distinctDataUrl (id + " full size", fullSize);
                }
            }
            processor.triggerChange ("pictures");
            return "OK";
        }

        if (command == "describe")
        {
            const auto id = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto text = rest.fromFirstOccurrenceOf (" ", false, false);
            const auto before = microsecondsSinceEpoch();
            processor.editLocalDescription (id, text);   // triggers "pictures" itself
            return "OK " + juce::String (before);
        }

        if (command == "localPictures")
            return "OK " + juce::String (processor.getLocalPicturesJson().dump());

        if (command == "dataUrl")
        {
            const auto id = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto which = rest.fromFirstOccurrenceOf (" ", false, false);
            if (which != "fullSize" && which != "downscaled")
                return "ERROR dataUrl <id> downscaled|fullSize";

            const juce::ScopedLock sl (processor.stateLock());
            if (which == "fullSize")
            {
                if (const auto found = processor.pictureDataUrlsHD.find (id); found != processor.pictureDataUrlsHD.end())
                    return "OK " + found->second.toString();
            }
            else if (const auto found = processor.pictureDataUrls.find (id); found != processor.pictureDataUrls.end())
            {
                return "OK " + found->second;
            }

            return "ERROR no " + which + " picture " + id;
        }

        if (command == "title")
        {
            const juce::ScopedLock sl (processor.stateLock());
            return "OK " + processor.getStateTree().getProperty ("localTrackTitle").toString();
        }

        if (command == "uniqueId")
            return "OK " + juce::String (processor.uniqueId.load());

        if (command == "titles")
        {
            const juce::ScopedLock sl (titlesLock);
            juce::Array<juce::var> list;
            for (const auto& title : std::exchange (titles, {}))
                list.add (title);
            return "OK " + juce::JSON::toString (juce::var (list), true);
        }

        if (command == "answered")
        {
            auto* editor = dynamic_cast<VeltrixAudioProcessorEditor*> (window->getContentComponent());
            auto* bridge = editor != nullptr ? editor->getBrowser().getPageBridge() : nullptr;
            return bridge != nullptr ? "OK " + juce::String (bridge->getAnsweredCallCount()) : "ERROR no page bridge";
        }

        if (command == "kept")
        {
            auto* editor = dynamic_cast<VeltrixAudioProcessorEditor*> (window->getContentComponent());
            auto* bridge = editor != nullptr ? editor->getBrowser().getPageBridge() : nullptr;
            if (bridge == nullptr)
                return "ERROR no page bridge";
            return "OK " + juce::String ((juce::int64) bridge->getKeptMessageCount()) + " "
                   + juce::String ((juce::int64) bridge->getKeptTextBytes()) + " "
                   + juce::String ((juce::int64) bridge->getInitialisationTextBytes()) + " "
                   + (bridge->hasReleasedInitialisationTexts() ? "1" : "0");
        }

        if (command == "reopen")
        {
            // What a host does when the user closes the editor and opens it again:
            // the new editor's page has a root of its own.
            window.reset();
            window = std::make_unique<veltrix::test::EditorDesktopWindow> (processor.createEditor());
            const auto root = getRoot();
            return root.isNotEmpty() ? "OK " + root : "ERROR no page bridge";
        }

        if (command == "selection")
        {
            const juce::ScopedLock sl (processor.stateLock());
            const auto& tree = processor.getStateTree();
            auto* result = new juce::DynamicObject();
            result->setProperty ("mode", tree.getProperty ("mode", 1));
            for (const auto* key : { "selectedProjectId", "selectedVersionId", "selectedTrackId" })
                result->setProperty (key, tree.getProperty (key).toString());
            return "OK " + juce::JSON::toString (juce::var (result), true);
        }

        return "ERROR unknown command: " + command;
    }

private:
    // Each title the state takes, in order (set from any thread).
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property.toString() != "localTrackTitle")
            return;

        const juce::ScopedLock sl (titlesLock);
        titles.add (tree.getProperty (property).toString());
    }

    VeltrixAudioProcessor processor;
    std::unique_ptr<veltrix::test::EditorDesktopWindow> window;
    juce::CriticalSection titlesLock;
    juce::StringArray titles;
};

// The LAN receiver starts on the sync pool after the first prepare in local
// mode; waits a while for its port. In account mode it does not start.
int waitForLanPort (Host& host)
{
    for (int i = 0; i < 200; ++i)
    {
        int found = 0;
        bool accountMode = false;
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] { accountMode = host.isInAccountMode(); found = host.getLanPort(); done.signal(); });
        done.wait();

        if (accountMode)
            return 0;

        if (found > 0)
            return found;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return 0;
}

void readCommands (Host& host)
{
    std::string line;

    while (std::getline (std::cin, line))
    {
        if (line == "quit")
            break;

        juce::String reply;
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&]
        {
            reply = host.run (juce::String::fromUTF8 (line.c_str()).trim());
            done.signal();
        });
        done.wait();
        std::cout << reply << std::endl;
    }
}
// Ends the message loop once no program this one started still runs, or at the
// deadline; looks again every 20 ms meanwhile.
void stopOnceChildrenEnded (juce::uint32 deadline)
{
    if (veltrix::test::livingDescendantsOf (::getpid()).empty() || juce::Time::getMillisecondCounter() > deadline)
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
        return;
    }
    juce::Timer::callAfterDelay (20, [deadline] { stopOnceChildrenEnded (deadline); });
}

} // namespace

int main (int argc, char** argv)
{
    veltrix::test::defaultToClosedWebService();
    veltrix::test::useTestSystemBus();
    juce::ScopedJuceInitialiser_GUI juce;
    veltrix::test::tolerateX11Errors();

    const auto options = parseOptions (argc, argv);
    if (options.error.isNotEmpty())
    {
        std::cerr << options.error << "\n";
        return 2;
    }

    juce::MemoryBlock state;
    if (options.state != juce::File() && ! options.state.loadFileAsData (state))
    {
        std::cerr << "cannot read the state file " << options.state.getFullPathName() << "\n";
        return 2;
    }

    if (options.token.isNotEmpty() && ! storeUserToken (options.token))
    {
        std::cerr << "cannot write the settings file\n";
        return 2;
    }

    std::unique_ptr<Host> host;
    std::thread commands;
    bool started = false;

    juce::MessageManager::callAsync ([&]
    {
        host = std::make_unique<Host> (state);
        const auto root = host->getRoot();

        if (root.isEmpty())
        {
            std::cerr << "the editor's page bridge did not start\n";
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        started = true;
        commands = std::thread ([&host, root]
        {
            const int port = waitForLanPort (*host);
            std::cout << "ROOT " << root << "\nLAN " << port << std::endl;
            readCommands (*host);

            // The editor goes while the message loop still runs, so that its
            // web view can be let go of once quiet; the loop ends once the
            // programs it started have ended (20 s at most, well within the
            // time the tests give the whole program to close).
            juce::MessageManager::callAsync ([&host]
            {
                host.reset();
                stopOnceChildrenEnded (juce::Time::getMillisecondCounter() + 20000);
            });
        });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    if (commands.joinable())
        commands.join();

    host.reset();
    if (! started)
        return 1;

    if (const auto left = veltrix::test::livingDescendantsOf (::getpid()); ! left.empty())
    {
        std::cerr << "programs the editor started outlived it: " << veltrix::test::describe (left) << std::endl;
        return 3;
    }
    return 0;
}
