// What the plug-in keeps of pictures that are gone: an editor open on the
// real page (in the web view), 20 pictures of 12 megapixels held, then let go
// of, in two ways:
//   - local mode: a project with the pictures reopened (their full-size
//     pictures read back from their files), then each picture deleted;
//   - account mode: the selected track's pictures downloaded from a fake web
//     service, then a switch to local mode.
// For each it prints the host's resident memory before the pictures came, with
// them, and after they went (the target: back within 60 MB of before), beside
// what the allocator counts in use (what the program holds, whatever the
// allocator keeps of freed memory), the bytes of picture text the page bridge
// still keeps for pages to come and holds as initialisation texts, and the
// bytes a page that opens afterwards is handed; then the longest time the
// plug-in's own releases of the allocator's free memory took.
//
// The benchmark hands back what it freed itself (making the pictures and the
// project) before it measures "before"; from then on only the plug-in does.
// The fake web service serves the pictures without copying them, so that its
// threads keep nothing the host would not hold either.
//
// Needs an X display (the editor's web view). Usage:
//     veltrix_bench_hold_then_delete [pictures=20] [width=4000] [height=3000]

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/memory/FreedMemoryRelease.h"
#include "editor/EventStreamClient.h"
#include "editor/VeltrixAudioProcessorEditor.h"
#include "support/EditorDesktopWindow.h"
#include "support/FakeWebService.h"
#include "support/X11ErrorHandler.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <cctype>
#include <fstream>

using namespace veltrix::bench;

namespace
{
constexpr double targetMb = 60.0;

// What the allocator counts in use, in MB.
double inUseMb()
{
    return (double) mallinfo2().uordblks / 1e6;
}

// With VELTRIX_BENCH_MEMORY_DETAIL set to a folder, writes there what the
// allocator holds arena by arena (malloc_info) and the process's mappings of
// at least 1 MB resident, at each point measured: "<label>.xml", "<label>.maps".
void writeMemoryDetail (const char* label)
{
    const auto* folder = std::getenv ("VELTRIX_BENCH_MEMORY_DETAIL");
    if (folder == nullptr)
        return;

    const auto name = std::string (folder) + "/" + label;
    if (auto* f = std::fopen ((name + ".xml").c_str(), "w"))
    {
        malloc_info (0, f);
        std::fclose (f);
    }

    std::ifstream smaps ("/proc/self/smaps");
    std::ofstream out (name + ".maps");
    std::string line, mapping;
    for (; std::getline (smaps, line);)
    {
        const bool isMapping = ! line.empty() && std::isxdigit ((unsigned char) line[0])
                            && line.find ('-') < line.find (' ');
        if (isMapping)
            mapping = line;
        else if (line.rfind ("Rss:", 0) == 0)
            if (const long kb = std::atol (line.c_str() + 4); kb >= 1024)
                out << kb / 1024 << " MB  " << mapping << "\n";
    }
}

struct Memory
{
    double resident = 0, inUse = 0;
};

// The host's resident memory once it stopped falling (pages handed back,
// bodies fetched by the page): sampled until it moved less than 2 MB in 3 s.
// Nothing is handed back to the system here but what the plug-in hands back.
Memory settled()
{
    double last = 0.0;
    auto lastChange = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds (60);

    while (Clock::now() < deadline)
    {
        runMessageLoopFor (std::chrono::milliseconds (500));
        const auto now = residentMb();

        if (std::abs (now - last) > 2.0)
        {
            last = now;
            lastChange = Clock::now();
        }
        else if (Clock::now() - lastChange > std::chrono::seconds (3))
        {
            break;
        }
    }

    return { last, inUseMb() };
}

// Distinct photo-like JPEG pictures.
std::vector<juce::MemoryBlock> makePictures (int count, int width, int height)
{
    std::vector<juce::MemoryBlock> pictures ((std::size_t) count);
    auto base = makePhotoLikeImage (width, height);
    std::vector<std::thread> threads;

    for (int i = 0; i < count; ++i)
    {
        auto image = base.createCopy();
        juce::Graphics g (image);
        g.setColour (juce::Colour::fromHSV ((float) i / (float) count, 0.8f, 0.8f, 1.0f));
        g.fillEllipse ((float) (width / 10 + i * width / (2 * count)), (float) height / 5, (float) width / 4, (float) height / 2);
        threads.emplace_back ([&pictures, i, image] { pictures[(std::size_t) i] = encodeJpeg (image, 0.9f); });

        if (threads.size() >= 4)
        {
            for (auto& t : threads)
                t.join();
            threads.clear();
        }
    }

    for (auto& t : threads)
        t.join();

    return pictures;
}

juce::String dataUrlOf (const juce::MemoryBlock& jpeg)
{
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize());
}

// The bytes of text a page that opens now is handed: the events on its stream
// and the bodies it would fetch for them.
std::size_t bytesHandedToANewPage (PageBridge& bridge)
{
    const auto root = bridge.getRoot().toStdString();
    const auto path = root.substr (root.find ('/', std::string ("http://").size()));
    EventStreamClient stream (bridge.getPort(), path + "__juce__/events?client=benchNewPage" + std::to_string (juce::Random::getSystemRandom().nextInt (1 << 30)));
    stream.waitForStatus();
    runMessageLoopFor (std::chrono::milliseconds (1500));

    std::size_t bytes = 0;

    for (const auto& event : stream.getEvents())
    {
        bytes += event.payloadJson.size();

        if (event.noticeJson.empty())
            continue;

        const auto notice = nlohmann::json::parse (event.noticeJson, nullptr, false);

        if (notice.is_object() && notice.contains ("parts"))
            for (const auto& part : notice["parts"])
                bytes += part.is_number() ? part.get<std::size_t>() : part.is_array() ? part[0].get<std::size_t>() : 0;
    }

    return bytes;
}

// An editor on the processor, in a window, with its page running.
struct OpenEditor
{
    explicit OpenEditor (VeltrixAudioProcessor& processor)
        : editor (new VeltrixAudioProcessorEditor (processor)), window (editor)
    {
        auto* bridge = editor->getBrowser().getPageBridge();
        runMessageLoopUntil ([bridge] { return bridge->getConnectedPageCount() > 0 && bridge->hasReleasedInitialisationTexts(); },
                             std::chrono::seconds (60));
        started = bridge->hasReleasedInitialisationTexts();
    }

    PageBridge& bridge() { return *editor->getBrowser().getPageBridge(); }

    void waitUntilSent()
    {
        runMessageLoopUntil ([this] { return editor->getPageEvents().waitUntilSent (std::chrono::milliseconds (0)); },
                             std::chrono::seconds (120));
    }

    VeltrixAudioProcessorEditor* editor;
    veltrix::test::EditorDesktopWindow window;
    bool started = false;
};

void report (const char* what, Memory before, Memory held, Memory after, OpenEditor& open, bool done)
{
    auto& bridge = open.bridge();
    const auto newPage = bytesHandedToANewPage (bridge);
    std::printf ("%s\n", what);
    std::printf ("  %-54s %8.0f MB   (in use %.0f MB)\n", "host resident, before the pictures", before.resident, before.inUse);
    std::printf ("  %-54s %8.0f MB   (in use %.0f MB)\n", "host resident, pictures held", held.resident, held.inUse);
    std::printf ("  %-54s %8.0f MB   (%+.0f MB, target <= %+.0f MB; in use %+.0f MB)%s\n", "host resident, after they went",
                 after.resident, after.resident - before.resident, targetMb, after.inUse - before.inUse,
                 done ? "" : "   (not all went)");
    std::printf ("  %-54s %8zu bytes\n", "picture text the bridge keeps for pages to come", bridge.getKeptTextBytes());
    std::printf ("  %-54s %8zu bytes\n", "initialisation texts the bridge holds", bridge.getInitialisationTextBytes());
    std::printf ("  %-54s %8zu bytes\n", "text handed to a page that opens now", newPage);
}

// A project saved with the pictures (their files under the pictures folder).
juce::MemoryBlock projectWith (const std::vector<juce::MemoryBlock>& pictures, const juce::File& picturesRoot)
{
    VeltrixAudioProcessor source;
    source.setSetting ("localSaveFolder", picturesRoot.getFullPathName());

    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (! source.addLocalPicture ("picture-" + juce::String ((int) i), dataUrlOf (pictures[i]), nlohmann::json()))
            std::printf ("picture %d was refused\n", (int) i);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    return blob;
}

// The project reopened with the editor open (its full-size pictures read back
// from their files), then every picture deleted one by one.
void localMode (const std::vector<juce::MemoryBlock>& pictures, const juce::File& picturesRoot)
{
    const auto blob = projectWith (pictures, picturesRoot);
    VeltrixAudioProcessor processor;
    processor.setSetting ("localSaveFolder", picturesRoot.getFullPathName());
    processor.prepareToPlay (48000.0, 512);
    OpenEditor open (processor);

    if (! open.started)
        std::printf ("local mode: the page did not start\n");

    FreedMemoryRelease::releaseNow();   // what making the project freed
    const auto before = settled();
    writeMemoryDetail ("local-before");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    runMessageLoopUntil ([&]
    {
        const juce::ScopedLock sl (processor.stateLock());
        return processor.pictureDataUrlsHD.size() == pictures.size();
    }, std::chrono::seconds (300));
    open.waitUntilSent();
    const auto held = settled();

    juce::StringArray ids;
    {
        const juce::ScopedLock sl (processor.stateLock());
        for (const auto& [id, url] : processor.pictureDataUrls)
            ids.add (id);
    }

    for (const auto& id : ids)
    {
        processor.deleteLocalPicture (id);
        runMessageLoopFor (std::chrono::milliseconds (50));
    }

    open.waitUntilSent();
    const auto after = settled();
    writeMemoryDetail ("local-after");
    bool gone = false;
    {
        const juce::ScopedLock sl (processor.stateLock());
        gone = processor.pictureDataUrls.empty() && processor.pictureDataUrlsHD.empty();
    }
    report (("local mode: a project of " + std::to_string (ids.size()) + " pictures reopened, then each deleted").c_str(),
            before, held, after, open, gone);
    processor.releaseResources();
}

void accountThenLocal (const std::vector<juce::MemoryBlock>& pictures)
{
    veltrix::test::FakeWebService service;
    veltrix::test::ScopedWebServiceBase base (service.baseUrl());
    auto items = nlohmann::json::object();

    for (std::size_t i = 0; i < pictures.size(); ++i)
    {
        const auto id = "pic" + std::to_string (i);
        // Served from the pictures themselves, in pieces: the fake service's
        // threads copy no picture, so the memory they would keep is not
        // counted as the host's.
        service.on ("GET", "/files/" + id + ".jpg", [&picture = pictures[i]] (const httplib::Request&, httplib::Response& response)
        {
            response.set_content_provider (picture.getSize(), "image/jpeg", [&picture] (std::size_t offset, std::size_t length, httplib::DataSink& sink)
            {
                return sink.write (static_cast<const char*> (picture.getData()) + offset, std::min<std::size_t> (length, 64 * 1024));
            });
        });
        items[id] = { { "id", id }, { "type", "picture" }, { "position", (int) i },
                      { "url", { { "full", service.baseUrl() + "/files/" + id + ".jpg" } } } };
    }

    VeltrixAudioProcessor processor;
    {
        const juce::ScopedLock sl (processor.stateLock());
        processor.getStateTree().setProperty ("mode", 1, nullptr);
    }
    processor.prepareToPlay (48000.0, 512);
    OpenEditor open (processor);
    FreedMemoryRelease::releaseNow();   // what the local mode's run freed
    const auto before = settled();
    writeMemoryDetail ("account-before");

    {
        const juce::ScopedLock sl (processor.stateLock());
        auto& tree = processor.getStateTree();
        tree.setProperty ("selectedProjectId", "p1", nullptr);
        tree.setProperty ("selectedVersionId", "v1", nullptr);
        tree.setProperty ("selectedTrackId", "t1", nullptr);
        processor.projectsDocument = { { "projects", { { "p1", { { "id", "p1" }, { "versions", { { "v1", { { "id", "v1" },
                                         { "tracks", { { "t1", { { "id", "t1" }, { "items", items } } } } } } } } } } } } } };
    }

    processor.loadSelectedTrackPictures();
    runMessageLoopUntil ([&]
    {
        const juce::ScopedLock sl (processor.stateLock());
        return processor.pictureDataUrlsHD.size() == pictures.size();
    }, std::chrono::seconds (300));
    open.waitUntilSent();
    const auto held = settled();

    // Signed in, so that the switch is allowed with pictures held.
    {
        const juce::ScopedLock sl (processor.stateLock());
        processor.statusDocument["status"]["logged"] = true;
    }
    processor.toggleMode (2);
    open.waitUntilSent();
    const auto after = settled();
    writeMemoryDetail ("account-after");
    int mode = 0;
    bool gone = false;
    {
        const juce::ScopedLock sl (processor.stateLock());
        mode = (int) processor.getStateTree().getProperty ("mode");
        gone = processor.pictureDataUrls.empty() && processor.pictureDataUrlsHD.empty();
    }
    report (("account mode: " + std::to_string (pictures.size()) + " pictures downloaded, then a switch to local mode").c_str(),
            before, held, after, open, gone && mode == 2);
    processor.releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    const int width = argc > 2 ? std::max (16, std::atoi (argv[2])) : 4000;
    const int height = argc > 3 ? std::max (16, std::atoi (argv[3])) : 3000;

    const juce::ScopedJuceInitialiser_GUI juce;
    veltrix::test::tolerateX11Errors();
    const auto home = useBenchHome ("hold-then-delete");

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::printf ("hold then delete: needs an X display (the editor's web view)\n");
        home.deleteRecursively();
        return 0;
    }

    std::printf ("making %d pictures of %dx%d (%.1f megapixels) ...\n", count, width, height, width * height / 1e6);
    const auto pictures = makePictures (count, width, height);
    double jpegMb = 0;
    for (const auto& picture : pictures)
        jpegMb += (double) picture.getSize() / 1e6;
    std::printf ("%.0f MB of JPEG, %.0f MB as data URLs\n\n", jpegMb, jpegMb * 4 / 3);

    localMode (pictures, home.getChildFile ("pictures"));
    std::printf ("\n");
    accountThenLocal (pictures);

    std::printf ("\nthe plug-in's releases of free memory: %d, the longest %.1f ms (on a thread of their own)\n",
                 FreedMemoryRelease::shared().getReleaseCount(),
                 (double) FreedMemoryRelease::shared().getLongestRelease().count() / 1000.0);
    home.deleteRecursively();
    return 0;
}
