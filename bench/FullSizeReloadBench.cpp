// Reopening a local-mode project whose pictures are also on disk: the time the
// host's thread spends in setStateInformation, the time until every full-size
// picture is held (and announced), and the resident memory it costs; beside
// the time that reading, decoding and encoding the same files takes when the
// work is spread over every core (measured in the same run).
//
// With all of them held it then measures what the message thread (the host's
// UI thread) is kept from its work: answering a "pictures" trigger, and, when
// an X display is there, opening a real editor (the page in its web view)
// until the page runs with every picture and a "pictures" trigger after it.
//
// Then several instances reopening the same project at once, as a host does
// when it loads a project with one instance per track: the peak and the
// resident memory growth until all of them hold their full-size pictures.
//
// Usage: veltrix_bench_reload [pictures=50] [width=4032] [height=3024] [instances=6] [picturesEach=20]

#include "BenchSupport.h"
#include "core/VeltrixAudioProcessor.h"
#include "core/NamesOnDisk.h"
#include "core/PictureWorkers.h"
#include "editor/PageEvents.h"
#include "editor/VeltrixAudioProcessorEditor.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"
#include "support/EditorDesktopWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <unordered_set>

using namespace veltrix::bench;

namespace
{

double peakResidentMb()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1e3;
    return 0;
}

// Starts a fresh peak: the kernel resets VmHWM to the current resident size.
void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// Runs work (0 .. count-1) over every core.
void parallelFor (int count, const std::function<void (int)>& work)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < juce::jmax (1, juce::SystemStats::getNumCpus()); ++t)
        threads.emplace_back ([&]
        {
            for (int i; (i = next++) < count;)
                work (i);
        });
    for (auto& t : threads)
        t.join();
}

// The longest time the message thread took to run a call posted to it: a
// thread posts one every 2 ms and notes how long each waited.
class BlockWatch
{
public:
    BlockWatch()
        : thread ([this]
        {
            while (running)
            {
                const auto posted = Clock::now();
                juce::MessageManager::callAsync ([posted, watch = std::weak_ptr<std::atomic<double>> (longest)]
                {
                    if (auto l = watch.lock())
                        for (auto waited = msSince (posted), seen = l->load(); waited > seen && ! l->compare_exchange_weak (seen, waited);) {}
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        })
    {
    }

    ~BlockWatch()
    {
        running = false;
        thread.join();
    }

    double longestMs() const { return longest->load(); }
    void reset() { longest->store (0); }

private:
    std::shared_ptr<std::atomic<double>> longest = std::make_shared<std::atomic<double>> (0.0);
    std::atomic<bool> running { true };
    std::thread thread;
};

// Screenshots of an area of the X display, on the calling thread's own
// connection (Xlib opened by name: nothing else of this program needs it).
class ScreenArea
{
public:
    explicit ScreenArea (juce::Rectangle<int> a) : area (a)
    {
        library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (library, "XCloseDisplay"));
        rootWindow = reinterpret_cast<decltype (rootWindow)> (dlsym (library, "XDefaultRootWindow"));
        getImage = reinterpret_cast<decltype (getImage)> (dlsym (library, "XGetImage"));
        if (openDisplay != nullptr && closeDisplay != nullptr && rootWindow != nullptr && getImage != nullptr)
            display = openDisplay (nullptr);
    }

    ~ScreenArea()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (library != nullptr)
            dlclose (library);
    }

    // The number of distinct colours the area shows now; 0 when it cannot be read.
    std::size_t countColours()
    {
        if (display == nullptr || area.isEmpty())
            return 0;
        auto* image = getImage (display, rootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        std::unordered_set<juce::uint32> colours;
        if (image->bits_per_pixel == 32)
            for (int y = 0; y < image->height; ++y)
            {
                const auto* line = reinterpret_cast<const juce::uint32*> (image->data + (std::ptrdiff_t) y * image->bytes_per_line);
                for (int x = 0; x < image->width; ++x)
                    colours.insert (line[x] & 0xffffff);
            }
        image->f.destroy_image (image);
        return colours.size();
    }

private:
    juce::Rectangle<int> area;
    void* library = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Window (*rootWindow) (Display*) = nullptr;
    XImage* (*getImage) (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    Display* display = nullptr;
};

// Watches an area of the screen from a thread of its own until a picture shows
// in it: the page's own elements make a few dozen colours (text and icons
// drawn smoothed), a photo-like picture thousands. Notes when the first
// screenshot that shows one was taken (its end: the picture was there by then).
class PictureOnScreenWatch
{
public:
    static constexpr std::size_t pictureColours = 2000;

    PictureOnScreenWatch (juce::Rectangle<int> area, Clock::time_point since)
        : thread ([this, area, since]
          {
              ScreenArea screen (area);
              for (bool seen = false; running && ! seen; std::this_thread::sleep_for (std::chrono::milliseconds (10)))
              {
                  seen = screen.countColours() >= pictureColours;
                  if (seen)
                  {
                      const std::lock_guard<std::mutex> guard (lock);
                      seenMs = msSince (since);
                  }
                  ++shots;
              }
          })
    {
    }

    ~PictureOnScreenWatch()
    {
        running = false;
        thread.join();
    }

    std::optional<double> firstSeenMs() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return seenMs;
    }

    int screenshots() const { return shots.load(); }

private:
    mutable std::mutex lock;
    std::optional<double> seenMs;
    std::atomic<bool> running { true };
    std::atomic<int> shots { 0 };
    std::thread thread;
};

// Opens an editor on the processor and prints how long the message thread was
// kept busy and when the page showed its first picture. The first opening also
// prints when the page's stream opened and what a "pictures" trigger costs with
// the editor open. An opening again, as after the user closed the editor, shows
// what the first one paid once for the process (the framework's desktop and
// display set-up, the web engine's files read from disk).
void measureEditor (VeltrixAudioProcessor& processor, bool openedBefore)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        if (! openedBefore)
            std::printf ("%-58s (no X display)\n", "editor with every picture");
        return;
    }

    const std::string again = openedBefore ? " again" : "";
    const auto label = [&again] (const char* what) { return std::string (what) + again; };
    const auto printReached = [] (const std::string& what, const std::optional<double>& ms, const char* target)
    {
        if (ms.has_value())
            std::printf ("%-58s %8.0f ms %7s ms\n", what.c_str(), *ms, target);
        else
            std::printf ("%-58s    never %7s ms\n", what.c_str(), target);
    };

    BlockWatch watch;
    runMessageLoopFor (std::chrono::milliseconds (200));
    watch.reset();

    const auto openStart = Clock::now();
    auto* editor = new VeltrixAudioProcessorEditor (processor);
    const auto constructorMs = msSince (openStart);
    veltrix::test::EditorDesktopWindow window (editor);
    const auto openedMs = msSince (openStart);

    auto* bridge = editor->getBrowser().getPageBridge();
    std::optional<double> runningMs;
    std::optional<double> pictureMs;
    int screenshots = 0;
    {
        PictureOnScreenWatch pictureWatch (editor->getScreenBounds(), openStart);
        runMessageLoopUntil ([&]
        {
            if (! runningMs.has_value() && bridge != nullptr && bridge->getConnectedPageCount() > 0)
                runningMs = msSince (openStart);
            return runningMs.has_value() && pictureWatch.firstSeenMs().has_value();
        }, std::chrono::seconds (60));
        pictureMs = pictureWatch.firstSeenMs();
        screenshots = pictureWatch.screenshots();
    }
    runMessageLoopFor (std::chrono::milliseconds (500));
    const auto openBlockMs = std::max (watch.longestMs(), openedMs);

    std::printf ("%-58s %8.0f ms   (constructor %.0f ms)\n", label ("editor opened").append (" (constructor, window shown)").c_str(),
                 openedMs, constructorMs);
    if (! openedBefore)
        printReached ("page running with every picture (stream open)", runningMs, "");
    printReached (label ("first picture visible in the page, opened"), pictureMs, "<= 2000");
    if (! openedBefore)
        std::printf ("%-58s %8d\n", "  (screenshots taken to see it)", screenshots);
    std::printf ("%-58s %8.0f ms %7s ms\n", label ("longest message-thread block, opening the editor").c_str(), openBlockMs, "<= 100");

    if (openedBefore)
        return;

    watch.reset();
    const auto triggerStart = Clock::now();
    processor.triggerChange ("pictures");
    const auto triggerMs = msSince (triggerStart);
    runMessageLoopUntil ([editor] { return editor->getPageEvents().waitUntilSent (std::chrono::milliseconds (0)); }, std::chrono::seconds (120));
    const bool sent = editor->getPageEvents().waitUntilSent (std::chrono::milliseconds (0));
    const auto sentMs = msSince (triggerStart);
    runMessageLoopFor (std::chrono::milliseconds (1000));
    const auto triggerBlockMs = std::max (watch.longestMs(), triggerMs);

    std::printf ("%-58s %8.0f ms\n", "\"pictures\" trigger with the editor, message thread", triggerMs);
    std::printf ("%-58s %8.0f ms%s\n", "\"pictures\" trigger with the editor, until sent", sentMs, sent ? "" : "   (not sent)");
    std::printf ("%-58s %8.0f ms %7s ms\n", "longest message-thread block, \"pictures\" trigger", triggerBlockMs, "<= 100");
}

// Listens for "picturesHD" on the state tree, as the editor would.
struct Announcement : juce::ValueTree::Listener
{
    explicit Announcement (juce::ValueTree& t) : tree (t) { tree.addListener (this); }
    ~Announcement() override { tree.removeListener (this); }
    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        if (id.toString() == "trigger" && t.getProperty (id).toString() == "picturesHD")
            at = Clock::now();
    }
    juce::ValueTree& tree;
    std::optional<Clock::time_point> at;
};
// Restores `instances` instances from the blob at once (one after another on
// this thread, as the host does at project load) and waits until every one
// has announced its full-size pictures; prints the memory it took.
void reopenAtOnce (int instances, int expectedEach, const juce::MemoryBlock& blob, const juce::File& picturesRoot)
{
    malloc_trim (0);
    const auto rssBefore = residentMb();
    resetPeakResident();

    std::vector<std::unique_ptr<VeltrixAudioProcessor>> reopened;
    std::vector<std::unique_ptr<Announcement>> announcements;
    const auto start = Clock::now();
    for (int i = 0; i < instances; ++i)
    {
        reopened.push_back (std::make_unique<VeltrixAudioProcessor>());
        reopened.back()->setSetting ("localSaveFolder", picturesRoot.getFullPathName());
        announcements.push_back (std::make_unique<Announcement> (reopened.back()->getStateTree()));
    }
    double longestRestoreMs = 0;
    for (auto& p : reopened)
    {
        const auto restoreStart = Clock::now();
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        longestRestoreMs = std::max (longestRestoreMs, msSince (restoreStart));
        std::printf ("  setStateInformation of instance %d: %.0f ms\n", (int) (&p - reopened.data()) + 1, msSince (restoreStart));
    }

    const auto deadline = start + std::chrono::minutes (10);
    while (Clock::now() < deadline
           && ! std::all_of (announcements.begin(), announcements.end(), [] (auto& a) { return a->at.has_value(); }))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    const auto allMs = msSince (start);

    std::size_t held = 0;
    for (auto& p : reopened)
    {
        const juce::ScopedLock sl (p->stateLock());
        held += p->pictureDataUrlsHD.size();
    }

    const auto rssHeld = residentMb();
    const auto rssPeak = peakResidentMb();
    std::printf ("\n%d instances reopening the project at once (%d pictures each, workers: %d threads at most)\n",
                 instances, expectedEach, PictureWorkers::shared().getMaxThreads());
    std::printf ("%-58s %8.0f ms %7s ms\n", "longest host thread block in one setStateInformation", longestRestoreMs, "<= 1000");
    std::printf ("%-58s %8.0f ms\n", "until every instance announced its full-size pictures", allMs);
    std::printf ("%-58s %8.0f MB %7s MB\n", "resident memory growth, peak during the reloads", rssPeak - rssBefore, "<= 1500");
    std::printf ("%-58s %8.0f MB\n", "resident memory growth, all held", rssHeld - rssBefore);
    std::printf ("%zu of %d full-size pictures held\n", held, instances * expectedEach);
}
} // namespace

int main (int argc, char** argv)
{
    const int pictures = argc > 1 ? std::max (1, std::atoi (argv[1])) : 50;
    const int width = argc > 2 ? std::max (16, std::atoi (argv[2])) : 4032;
    const int height = argc > 3 ? std::max (16, std::atoi (argv[3])) : 3024;
    const int instances = argc > 4 ? std::max (0, std::atoi (argv[4])) : 6;
    const int picturesEach = argc > 5 ? std::max (1, std::atoi (argv[5])) : 20;

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = useBenchHome ("reload");
    const auto picturesRoot = home.getChildFile ("pictures");

    // The project as the host keeps it: a blob, and the pictures' files.
    std::printf ("making %d pictures of %dx%d (%.1f megapixels) ...\n", pictures, width, height, width * height / 1e6);
    juce::MemoryBlock blob;
    juce::File folder;
    double fileMb = 0;
    {
        VeltrixAudioProcessor source;
        source.setSetting ("localSaveFolder", picturesRoot.getFullPathName());
        std::atomic<int> refused { 0 };
        parallelFor (pictures, [&] (int i)
        {
            auto jpeg = encodeJpeg (makePhotoLikeImage (width, height), 0.9f);
            const auto url = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize());
            if (! source.addLocalPicture ("picture-" + juce::String (i), url, nullptr))
                ++refused;
        });
        if (refused > 0)
        {
            std::printf ("the store refused %d pictures\n", refused.load());
            return 1;
        }
        source.getStateInformation (blob);
        folder = source.getLocalFolderFile (false);
    }
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    for (const auto& f : files)
        fileMb += (double) f.getSize() / 1e6;
    std::printf ("blob %.1f MB, %d files of %.1f MB in all\n\n", blob.getSize() / 1e6, files.size(), fileMb);

    // Peer: the same files read, decoded, turned upright and encoded at quality 0.9, over every core.
    const auto peerStart = Clock::now();
    std::atomic<std::size_t> peerBytes { 0 };
    parallelFor (files.size(), [&] (int i)
    {
        juce::MemoryBlock bytes;
        files[i].loadFileAsData (bytes);
        auto image = decodePicture (bytes.getData(), bytes.getSize());
        if (const int orientation = readExifOrientation (bytes.getData(), bytes.getSize()); orientation > 1)
            image = applyExifOrientation (image, orientation);
        peerBytes += (std::size_t) VeltrixAudioProcessor::encodeJpegDataUrl (image, 0.9f).getNumBytesAsUTF8();
    });
    const auto peerMs = msSince (peerStart);

    // Peer of the host thread's share: decoding the blob's downscaled pictures
    // over the cores, the images kept as a restore keeps them.
    double downscaledPeerMs = 0;
    {
        std::vector<std::pair<const juce::uint8*, std::size_t>> entries;
        juce::MemoryInputStream in (blob, false);
        in.skipNextBytes (in.readInt());
        in.skipNextBytes (in.readInt());
        for (int n = in.readInt(); n > 0 && ! in.isExhausted(); --n)
        {
            while (in.readByte() != 0) {}
            const auto length = (std::size_t) in.readInt();
            entries.emplace_back (static_cast<const juce::uint8*> (blob.getData()) + in.getPosition(), length);
            in.skipNextBytes ((juce::int64) length);
        }
        std::vector<juce::Image> kept (entries.size());
        const auto start = Clock::now();
        parallelFor ((int) entries.size(), [&] (int i) { kept[(size_t) i] = decodePicture (entries[(size_t) i].first, entries[(size_t) i].second); });
        downscaledPeerMs = msSince (start);
    }

    malloc_trim (0);
    const auto rssBefore = residentMb();
    resetPeakResident();

    // The reopen.
    double blockedMs = 0, watchedMs = 0;
    std::optional<double> heldMs, announcedMs;   // none when it did not happen in time
    std::size_t held = 0, heldBytes = 0;
    {
        VeltrixAudioProcessor reopened;
        reopened.setSetting ("localSaveFolder", picturesRoot.getFullPathName());
        Announcement announcement (reopened.getStateTree());

        const auto start = Clock::now();
        reopened.setStateInformation (blob.getData(), (int) blob.getSize());
        blockedMs = msSince (start);

        const auto deadline = start + std::chrono::minutes (10);
        while (! announcement.at.has_value() && Clock::now() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (! heldMs.has_value())
            {
                const juce::ScopedLock sl (reopened.stateLock());
                if ((int) reopened.pictureDataUrlsHD.size() >= pictures)
                    heldMs = msSince (start);
            }
        }
        if (announcement.at.has_value())
            announcedMs = std::chrono::duration<double, std::milli> (*announcement.at - start).count();
        watchedMs = msSince (start);

        const juce::ScopedLock sl (reopened.stateLock());
        held = reopened.pictureDataUrlsHD.size();
        for (const auto& [id, url] : reopened.pictureDataUrlsHD)
            heldBytes += url.getTextLength();

        const auto rssHeld = residentMb();
        const auto rssPeak = peakResidentMb();

        std::printf ("%-58s %10s %10s\n", "", "measured", "target");
        std::printf ("%-58s %8.0f ms %7s ms\n", "host thread blocked in setStateInformation", blockedMs, "<= 1000");
        std::printf ("%-58s %8.0f ms\n", "peer: decode the blob's downscaled pictures over the cores", downscaledPeerMs);
        const auto printMs = [watchedMs] (const char* what, const std::optional<double>& ms)
        {
            if (ms.has_value())
                std::printf ("%-58s %8.0f ms\n", what, *ms);
            else
                std::printf ("%-58s not reached within %.0f ms\n", what, watchedMs);
        };
        printMs ("until all full-size pictures are held", heldMs);
        printMs ("until \"picturesHD\" is announced", announcedMs);
        std::printf ("%-58s %8.0f ms\n", "peer: read+decode+encode the files over the cores", peerMs);
        if (heldMs.has_value())
            std::printf ("%-58s %8.2f x %7s x\n", "held / peer", *heldMs / peerMs, "<= 1.5");
        else
            std::printf ("%-58s not measured %7s x\n", "held / peer", "<= 1.5");
        std::printf ("%-58s %8.0f MB %7s MB\n", "resident memory growth, all held", rssHeld - rssBefore, "<= 300");
        std::printf ("%-58s %8.0f MB\n", "resident memory growth, peak during the reload", rssPeak - rssBefore);
        // What a "pictures" trigger costs the plug-in with all of them held
        // (the editor's answer, without a page): the texts written afresh,
        // then the same trigger again with no picture changed.
        std::vector<juce::var> sent;   // counted after the clock stops
        const auto sentMb = [&sent]
        {
            std::size_t bytes = 0;
            for (const auto& payload : std::exchange (sent, {}))
                bytes += payload.toString().getNumBytesAsUTF8();
            return (double) bytes / 1e6;
        };
        PageEvents events (reopened, [&sent] (const juce::Identifier&, const juce::var& payload) { sent.push_back (payload); });
        {
            const juce::ScopedUnlock su (reopened.stateLock());
            auto start = Clock::now();
            events.dispatchTrigger ("pictures");
            const auto firstMs = msSince (start);
            const auto firstMb = sentMb();
            start = Clock::now();
            events.dispatchTrigger ("pictures");
            const auto againMs = msSince (start);
            std::printf ("%-58s %8.0f ms   (%.0f MB of text)\n", "\"pictures\" trigger, picture texts written", firstMs, firstMb);
            std::printf ("%-58s %8.0f ms   (%.0f MB of text)\n", "\"pictures\" trigger again, no picture changed", againMs, sentMb());
        }

        // The same with the texts written on a page thread, as the editor does.
        {
            const juce::ScopedUnlock su (reopened.stateLock());
            PageEvents queued (reopened, [&sent] (const juce::Identifier&, const juce::var& payload) { sent.push_back (payload); },
                               PageEvents::Delivery::queued);
            const auto start = Clock::now();
            queued.dispatchTrigger ("pictures");
            const auto postedMs = msSince (start);
            queued.waitUntilSent (std::chrono::minutes (2));
            const auto writtenMs = msSince (start);
            std::printf ("%-58s %8.0f ms %7s ms\n", "\"pictures\" trigger, page thread: message thread", postedMs, "<= 100");
            std::printf ("%-58s %8.0f ms   (%.0f MB of text)\n", "\"pictures\" trigger, page thread: until written", writtenMs, sentMb());

            measureEditor (reopened, false);
            measureEditor (reopened, true);
        }

        std::printf ("\n%zu of %d full-size pictures held, %.1f MB of data URLs (peer encoded %.1f MB); %d cores\n",
                     held, pictures, heldBytes / 1e6, peerBytes.load() / 1e6, juce::SystemStats::getNumCpus());
    }

    // The project of the instances: the first picturesEach pictures.
    if (instances > 0)
    {
        juce::MemoryBlock smaller;
        {
            VeltrixAudioProcessor trimmed;
            trimmed.setSetting ("localSaveFolder", picturesRoot.getFullPathName());
            trimmed.setStateInformation (blob.getData(), (int) blob.getSize());
            for (int i = picturesEach; i < pictures; ++i)
            {
                const juce::ScopedLock sl (trimmed.stateLock());
                trimmed.pictureImages.erase ("picture-" + juce::String (i));
                trimmed.pictureDataUrls.erase ("picture-" + juce::String (i));
            }
            trimmed.fullSizeReload.stop (-1);
            trimmed.getStateInformation (smaller);
        }
        reopenAtOnce (instances, std::min (picturesEach, pictures), smaller, picturesRoot);
    }

    home.deleteRecursively();
    return held == (std::size_t) pictures ? 0 : 1;
}
