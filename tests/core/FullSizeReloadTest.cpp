#include <gtest/gtest.h>

#include "core/NamesOnDisk.h"
#include "core/VeltrixAudioProcessor.h"
#include "support/FileSwaps.h"
#include "support/ImageFixtures.h"
#include "support/PeakResident.h"
#include "support/Sanitizers.h"
#include "support/TestHome.h"
#include "support/TriggerRecorder.h"
#include "support/ProcessorState.h"

#include "core/PictureWorkers.h"
#include "network/PictureFetch.h"
#include "platform/imaging/ExifOrientation.h"

#include <cstdlib>
#include <new>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace veltrix::test;

namespace
{
// While set, every array or object allocation of at least this many bytes
// fails with std::bad_alloc (the storage of large texts, such as a data URL,
// or of a picture's encoded bytes), and so does every anonymous mapping of
// that size (large blocks mapped for themselves).
std::atomic<std::size_t> failArraysFrom { 0 };
} // namespace

// Allocations of the whole test program go through these. They take their
// memory from malloc and give it back to free, a pair of their own, so an
// address sanitizer sees every block allocated and freed alike.
namespace
{
void* allocateOrFail (std::size_t size)
{
    if (const auto limit = failArraysFrom.load(); limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* memory = std::malloc (size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
} // namespace

void* operator new[] (std::size_t size)
{
    return allocateOrFail (size);
}

void* operator new (std::size_t size)
{
    return allocateOrFail (size);
}

void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

// The C library's own mappings (its allocator's, threads' stacks) do not come
// through here. Not under a sanitizer, which keeps its own account of mappings
// (and under which large blocks come from operator new).
#if ! VELTRIX_SANITIZED
extern "C" void* mmap (void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    if (const auto limit = failArraysFrom.load(); limit != 0 && length >= limit && (flags & MAP_ANONYMOUS) != 0)
    {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*> (syscall (SYS_mmap, address, length, protection, flags, fd, offset));
}
#endif

namespace
{

// The size of the full-size pictures each time "picturesHD" arrives, taken
// when the page would hear of it.
struct FullSizeAtTrigger : juce::ValueTree::Listener
{
    explicit FullSizeAtTrigger (VeltrixAudioProcessor& p) : processor (p) { processor.getStateTree().addListener (this); }
    ~FullSizeAtTrigger() override { processor.getStateTree().removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        if (id.toString() == "trigger" && t.getProperty (id).toString() == "picturesHD")
        {
            const juce::ScopedLock sl (processor.stateLock());
            counts.push_back (processor.pictureDataUrlsHD.size());
        }
    }

    VeltrixAudioProcessor& processor;
    std::vector<std::size_t> counts;
};

// Pictures received by a local-mode instance, which keeps their files in its
// local folder and gives the host a blob with downscaled copies.
struct FullSizeReloadFixture : ::testing::Test
{
    static constexpr int fullWidth = 1200, fullHeight = 800;

    void SetUp() override
    {
        settingsFile().getParentDirectory().deleteRecursively();
        picturesRoot = temporaryHome().getChildFile ("reload-pictures-" + juce::Uuid().toString());
        source = makeProcessor();
        source->setSetting ("resizeMaxDimensionLocal", "300");
        for (const auto* id : { "a", "b", "c" })
            ASSERT_TRUE (source->addLocalPicture (id, dataUrlOf (encodeJpeg (makeQuadrantImage (fullWidth, fullHeight), 0.9f)), nullptr));
        blob = save (*source);
        folder = source->getLocalFolderFile (false);
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override
    {
        source.reset();
        picturesRoot.deleteRecursively();
    }

    std::unique_ptr<VeltrixAudioProcessor> makeProcessor()
    {
        auto p = std::make_unique<VeltrixAudioProcessor>();
        p->setSetting ("localSaveFolder", picturesRoot.getFullPathName());
        return p;
    }

    // Replaces the picture's file with another picture of this size.
    void replaceFile (const juce::String& id, int width, int height)
    {
        const auto files = findFilesOfPicture (folder, id);
        ASSERT_EQ (files.size(), 1);
        const auto jpeg = encodeJpeg (makeQuadrantImage (width, height), 0.9f);
        ASSERT_TRUE (files.getFirst().replaceWithData (jpeg.data(), jpeg.size()));
    }

    static std::map<juce::String, int> fullSizeWidths (VeltrixAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.stateLock());
        std::map<juce::String, int> widths;
        for (const auto& [id, picture] : p.pictureImagesHD)
            widths[id] = picture.getWidth();
        return widths;
    }

    juce::File picturesRoot, folder;
    std::unique_ptr<VeltrixAudioProcessor> source;
    juce::MemoryBlock blob;
};
} // namespace

TEST_F (FullSizeReloadFixture, RestoreReturnsFirstAndAnnouncesTheFullSizePicturesOnceHeld)
{
    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    FullSizeAtTrigger atTrigger (*restored);

    {
        // With the state lock held here, no reload can store anything: the
        // restore must come back all the same.
        const juce::ScopedLock sl (restored->stateLock());
        restore (*restored, blob);
        EXPECT_EQ (restored->pictureImages.size(), 3u);
        EXPECT_TRUE (restored->pictureImagesHD.empty());
        EXPECT_TRUE (restored->pictureDataUrlsHD.empty());
        EXPECT_EQ (rec.count ("pictures"), 1);
        EXPECT_EQ (rec.count ("picturesHD"), 0);
    }

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0; }, 60000));
    EXPECT_EQ (atTrigger.counts, std::vector<std::size_t> { 3 });   // every picture held before the announcement
    EXPECT_EQ (rec.values().getLast(), juce::var ("picturesHD"));

    EXPECT_EQ (fullSizeWidths (*restored), (std::map<juce::String, int> { { "a", fullWidth }, { "b", fullWidth }, { "c", fullWidth } }));
    for (const auto& [id, picture] : restored->pictureImagesHD)
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (picture.isEncoded());   // held as a reference to its file, not as pixels
        EXPECT_EQ (picture.getSourceFile(), findFilesOfPicture (folder, id).getFirst());
        const auto image = picture.getImage();
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (fullWidth, fullHeight));
        const auto topLeft = image.getPixelAt (10, 10);
        EXPECT_GT (topLeft.getRed(), 200);
        EXPECT_LT (topLeft.getGreen(), 60);

        // The page's data URL is held as the bytes of a JPEG of the same
        // picture, and its text is exactly "data:image/jpeg;base64," and their Base64.
        const auto& held = restored->pictureDataUrlsHD.at (id);
        ASSERT_TRUE (held.isHeldAsBytes());
        const auto& jpeg = *held.getHeldBytes();
        EXPECT_EQ (held.toString(), "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size()));
        const auto base64 = held.toString().fromFirstOccurrenceOf (",", false, false);
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, base64));
        const auto decoded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getDataSize());
        EXPECT_EQ (decoded.getBounds(), juce::Rectangle<int> (fullWidth, fullHeight));
    }
}

TEST_F (FullSizeReloadFixture, SavesDuringTheReloadCarryEveryPicture)
{
    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());

    std::vector<juce::MemoryBlock> saved;
    {
        const juce::ScopedLock sl (restored->stateLock());
        restore (*restored, blob);
        saved.push_back (save (*restored));   // before any full-size picture is held
    }
    while (rec.count ("picturesHD") == 0 && saved.size() < 200)
    {
        saved.push_back (save (*restored));   // while the reload runs
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0; }, 60000));
    saved.push_back (save (*restored));

    for (std::size_t i = 0; i < saved.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto reopened = makeProcessor();
        reopened->setSetting ("localSaveFolder", "");   // no reload needed to compare the blobs' pictures
        restore (*reopened, saved[i]);
        EXPECT_EQ (reopened->pictureDataUrls, source->pictureDataUrls);
        EXPECT_EQ (reopened->pictureMetadata.size(), 3u);
    }
    EXPECT_EQ (fullSizeWidths (*restored).size(), 3u);
}

TEST_F (FullSizeReloadFixture, ASecondRestoreDuringTheReloadNeverGetsAnOlderPicture)
{
    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    {
        const juce::ScopedLock sl (restored->stateLock());
        restore (*restored, blob);

        // Wait until the first reload has read its files and waits to store them.
        const int busy = juce::jmin (3, PictureWorkers::shared().getMaxThreads());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return restored->fullSizeReload.getNumPicturesEncoded() >= busy; }, 60000));

        // The second blob no longer holds "a", and "b" has a new file by then.
        source->deleteLocalPicture ("a");
        const auto secondBlob = save (*source);
        replaceFile ("b", 640, 480);
        restore (*restored, secondBlob);
        EXPECT_EQ (rec.count ("picturesHD"), 0);
    }

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000));
    drainMessageLoop();

    EXPECT_EQ (fullSizeWidths (*restored), (std::map<juce::String, int> { { "b", 640 }, { "c", fullWidth } }));
    EXPECT_EQ (restored->pictureImagesHD.at ("b").getImage().getWidth(), 640);
    EXPECT_EQ (restored->pictureDataUrlsHD.count ("a"), 0u);
    EXPECT_EQ (rec.count ("picturesHD"), 1);   // the first reload, overtaken, announces nothing
}

TEST_F (FullSizeReloadFixture, AnInstanceGoesAwayWhileItReloads)
{
    for (int round = 0; round < 3; ++round)
    {
        auto restored = makeProcessor();
        {
            const juce::ScopedLock sl (restored->stateLock());
            restore (*restored, blob);
            if (round > 0)   // also with results waiting to be stored
                ASSERT_TRUE (runMessageLoopUntil ([&] { return restored->fullSizeReload.getNumPicturesEncoded() >= 1; }, 60000));
        }
        restored.reset();
    }
    drainMessageLoop();

    // What the gone instances left behind still reopens whole.
    auto reopened = makeProcessor();
    TriggerRecorder rec (reopened->getStateTree());
    restore (*reopened, blob);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0; }, 60000));
    EXPECT_EQ (fullSizeWidths (*reopened), (std::map<juce::String, int> { { "a", fullWidth }, { "b", fullWidth }, { "c", fullWidth } }));
}

// An instance going away while a large picture is being reloaded does not
// wait for that picture: its decoding and encoding give way part way.
TEST_F (FullSizeReloadFixture, AnInstanceGoingAwayWaitsNotForThePictureBeingReloaded)
{
    auto large = makeProcessor();
    large->setSetting ("resizeMaxDimensionLocal", "300");
    ASSERT_TRUE (large->addLocalPicture ("large", dataUrlOf (encodeJpeg (makeQuadrantImage (8000, 6000), 0.9f)), nullptr));
    const auto largeBlob = save (*large);
    large.reset();

    // How long the picture's reload takes when it runs to its end.
    auto whole = makeProcessor();
    double reloadMs = 0.0;
    {
        TriggerRecorder rec (whole->getStateTree());
        const auto started = juce::Time::getMillisecondCounterHiRes();
        restore (*whole, largeBlob);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0; }, 60000));
        reloadMs = juce::Time::getMillisecondCounterHiRes() - started;
    }
    ASSERT_EQ (fullSizeWidths (*whole).count ("large"), 1u);
    whole.reset();
    ASSERT_GE (reloadMs, 300.0) << "the picture reloads too fast to tell";

    // Gone at moments all through the picture's reload: it gives way at each.
    double longestMs = 0.0;
    for (double at = 0.0; at < reloadMs; at += reloadMs / 6.0)
    {
        auto going = makeProcessor();
        restore (*going, largeBlob);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return going->fullSizeReload.isBusy(); }, 10000));
        juce::Thread::sleep ((int) at);
        const auto goingAt = juce::Time::getMillisecondCounterHiRes();
        going.reset();
        longestMs = std::max (longestMs, juce::Time::getMillisecondCounterHiRes() - goingAt);
    }
    RecordProperty ("reloadMs", (int) reloadMs);
    RecordProperty ("longestDestructionMs", (int) longestMs);
    EXPECT_LT (longestMs, reloadMs / 4);
    EXPECT_TRUE (runMessageLoopUntil ([] { return PictureWorkers::shared().getNumThreads() == 0; }, 10000));
}

TEST_F (FullSizeReloadFixture, TheFullScreenPictureIsTheFilesOwnImage)
{
    // A PNG screenshot and a JPEG taken on its side: the full-size picture
    // must be what their files hold, not a decode of the re-encoded JPEG.
    const auto png = encodePng (makeAsymmetricImage (juce::Image::RGB, 320, 200));
    const auto turned = makeJpegWithOrientation (makeAsymmetricImage (juce::Image::RGB, 300, 180), 6, true);
    ASSERT_TRUE (source->addLocalPicture ("png", "data:image/png;base64," + juce::Base64::toBase64 (png.data(), png.size()), nullptr));
    ASSERT_TRUE (source->addLocalPicture ("turned", dataUrlOf (turned), nullptr));
    const auto withBoth = save (*source);

    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    restore (*restored, withBoth);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000));

    const struct { const char* id; const Bytes& bytes; int orientation; } cases[] = { { "png", png, 1 }, { "turned", turned, 6 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        FullSizePicture held;
        juce::String pageUrl;
        {
            const juce::ScopedLock sl (restored->stateLock());
            ASSERT_EQ (restored->pictureImagesHD.count (c.id), 1u);
            held = restored->pictureImagesHD.at (c.id);
            pageUrl = restored->pictureDataUrlsHD.at (c.id).toString();
        }

        auto expected = juce::ImageFileFormat::loadFrom (c.bytes.data(), c.bytes.size());
        if (c.orientation > 1)
            expected = applyExifOrientation (expected, c.orientation);
        const auto shown = held.getImage();
        EXPECT_EQ (held.getWidth(), expected.getWidth());
        EXPECT_EQ (held.getHeight(), expected.getHeight());
        ASSERT_EQ (shown.getBounds(), expected.getBounds());
        int differing = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);

        // The page still gets the JPEG re-encode, upright.
        EXPECT_TRUE (pageUrl.startsWith ("data:image/jpeg;base64,"));
        juce::MemoryOutputStream jpeg;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (jpeg, pageUrl.fromFirstOccurrenceOf (",", false, false)));
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getDataSize()).getBounds(), expected.getBounds());
    }
}

// The full-size picture refers to its file: once the file is no longer what
// the reload read (gone, replaced, cut short), the full-screen picture is the
// one the page has, the upright JPEG re-encode, never another picture nor none.
TEST_F (FullSizeReloadFixture, TheFullScreenPictureIsThePagesOnceTheFileChanged)
{
    const auto turned = makeJpegWithOrientation (makeAsymmetricImage (juce::Image::RGB, 300, 180), 6, true);
    ASSERT_TRUE (source->addLocalPicture ("turned", dataUrlOf (turned), nullptr));
    const auto withTurned = save (*source);
    const auto file = findFilesOfPicture (folder, "turned").getFirst();
    ASSERT_TRUE (file.existsAsFile());

    // Another picture in a file of the very same size (decoders stop at the
    // JPEG's end marker and ignore the padding after it): only its time of
    // change tells it apart.
    juce::Image blue (juce::Image::RGB, 300, 180, false);
    blue.clear (blue.getBounds(), juce::Colours::blue);
    auto other = makeJpegWithOrientation (blue, 6, true);
    ASSERT_LT (other.size(), turned.size());
    other.resize (turned.size(), 0);
    const auto elsewhere = picturesRoot.getSiblingFile (picturesRoot.getFileName() + "-elsewhere.jpeg");
    const struct { const char* name; std::function<bool()> change; } cases[] = {
        { "deleted", [&] { return file.deleteFile(); } },
        { "replaced by another picture in a file of its size", [&] { return file.replaceWithData (other.data(), other.size()); } },
        { "cut short", [&] { return file.replaceWithData (turned.data(), turned.size() / 2); } },
        // The same size and time of change: only the file itself tells them apart.
        { "replaced by another picture in a file of its size and time", [&]
          {
              return keepingSizeAndTime (file, [&]
              {
                  const auto twin = file.getSiblingFile ("twin.tmp");
                  return twin.replaceWithData (other.data(), other.size()) && copyTimeOfChange (file, twin)
                      && ::rename (twin.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
              });
          } },
        { "replaced by a link to another picture in a file of its size and time", [&]
          {
              return keepingSizeAndTime (file, [&]
              {
                  return elsewhere.replaceWithData (other.data(), other.size()) && copyTimeOfChange (file, elsewhere)
                      && file.deleteFile() && elsewhere.createSymbolicLink (file, true);
              });
          } },
        { "rewritten in place with its size and time", [&]
          {
              return keepingSizeAndTime (file, [&]
              {
                  const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
                  const bool written = fd >= 0 && ::pwrite (fd, other.data(), other.size(), 0) == (ssize_t) other.size();
                  if (fd >= 0)
                      ::close (fd);
                  return written;
              });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file.deleteFile();   // a link of the case before
        ASSERT_TRUE (file.replaceWithData (turned.data(), turned.size()));

        auto restored = makeProcessor();
        TriggerRecorder rec (restored->getStateTree());
        restore (*restored, withTurned);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000));

        FullSizePicture held;
        juce::String pageUrl;
        {
            const juce::ScopedLock sl (restored->stateLock());
            ASSERT_EQ (restored->pictureImagesHD.count ("turned"), 1u);
            held = restored->pictureImagesHD.at ("turned");
            pageUrl = restored->pictureDataUrlsHD.at ("turned").toString();
        }
        EXPECT_EQ (held.getImage().getBounds(), juce::Rectangle<int> (180, 300));   // the file, upright

        ASSERT_TRUE (c.change());

        juce::MemoryOutputStream jpeg;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (jpeg, pageUrl.fromFirstOccurrenceOf (",", false, false)));
        const auto expected = juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getDataSize());
        const auto shown = held.getImage();
        ASSERT_EQ (shown.getBounds(), juce::Rectangle<int> (180, 300));
        int differing = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

// A picture's file that was made larger than a download may be (here sparse
// files, which take no disk) is not read: the restore stays within the cap
// however many such files it meets at once, and those pictures keep what the
// project holds of them.
TEST_F (FullSizeReloadFixture, AFileLargerThanADownloadIsNotRead)
{
    const std::pair<const char*, juce::int64> sizes[] = {
        { "a", (juce::int64) 2 << 30 },
        { "b", (juce::int64) 2 << 30 },
        { "c", (juce::int64) maxPictureBodyBytes + 1 },
    };
    for (const auto& [id, size] : sizes)
    {
        const auto files = findFilesOfPicture (folder, id);
        ASSERT_EQ (files.size(), 1);
        ASSERT_EQ (::truncate (files.getFirst().getFullPathName().toRawUTF8(), size), 0);   // still a JPEG at its start
    }

    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    ASSERT_TRUE (resetPeakResident());
    const auto residentBefore = residentBytesNow();
    restore (*restored, blob);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000));
    const auto peakGrowth = (std::int64_t) peakResidentBytes() - (std::int64_t) residentBefore;

    EXPECT_LT (peakGrowth, (std::int64_t) maxPictureBodyBytes) << "peak resident growth " << (peakGrowth >> 20) << " MiB";
    EXPECT_TRUE (fullSizeWidths (*restored).empty());

    // What the project holds still shows: the downscaled pictures.
    const juce::ScopedLock sl (restored->stateLock());
    EXPECT_EQ (restored->pictureImages.size(), 3u);
    EXPECT_EQ (restored->pictureDataUrls, source->pictureDataUrls);
}

// A name in the pictures folder that is a symbolic link leads nowhere the
// reload reads: that picture gets no full-size image; the others do.
TEST_F (FullSizeReloadFixture, ALinkInThePicturesFolderIsNotFollowed)
{
    const auto elsewhere = picturesRoot.getSiblingFile (picturesRoot.getFileName() + "-linked.jpeg");
    const auto jpeg = encodeJpeg (makeQuadrantImage (640, 480), 0.9f);
    ASSERT_TRUE (elsewhere.replaceWithData (jpeg.data(), jpeg.size()));
    const auto file = findFilesOfPicture (folder, "a").getFirst();
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (elsewhere.createSymbolicLink (file, true));

    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    restore (*restored, blob);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000));
    elsewhere.deleteFile();

    EXPECT_EQ (fullSizeWidths (*restored), (std::map<juce::String, int> { { "b", fullWidth }, { "c", fullWidth } }));
}

// Whatever ends the pictures a reload was started for, before it is done,
// ends the reload: nothing is stored and "picturesHD" is not sent.
TEST_F (FullSizeReloadFixture, WhatDropsThePicturesCancelsTheReload)
{
    auto accountMode = makeProcessor();
    accountMode->getStateTree().setProperty ("mode", 1, nullptr);
    const auto accountBlob = save (*accountMode);

    const struct
    {
        const char* name;
        std::function<void (VeltrixAudioProcessor&)> interrupt;
    } cases[] = {
        { "clearPictures", [] (VeltrixAudioProcessor& p) { p.clearPictures(); } },
        { "restore of an account-mode project", [&] (VeltrixAudioProcessor& p) { restore (p, accountBlob); } },
        { "restore without a picture folder", [&] (VeltrixAudioProcessor& p)
          {
              p.setSetting ("localSaveFolder", "");
              restore (p, blob);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto restored = makeProcessor();
        TriggerRecorder rec (restored->getStateTree());
        {
            // The jobs finish their pictures but cannot store them while the lock is held here.
            const juce::ScopedLock sl (restored->stateLock());
            restore (*restored, blob);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return restored->fullSizeReload.getNumPicturesEncoded() >= 1; }, 60000));
            c.interrupt (*restored);
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! restored->fullSizeReload.isBusy(); }, 60000));
        drainMessageLoop();
        EXPECT_EQ (rec.count ("picturesHD"), 0);
        const juce::ScopedLock sl (restored->stateLock());
        EXPECT_TRUE (restored->pictureImagesHD.empty());
        EXPECT_TRUE (restored->pictureDataUrlsHD.empty());
    }
}

TEST_F (FullSizeReloadFixture, OutOfMemoryInAJobLosesThatPictureOnly)
{
    // "b" becomes a picture of 1600 x 1200, whose encode needs a block of
    // 3.8 MB (the coefficients of its brightness); the others, of 1200 x 800,
    // need no block of 3 MB or more (2.9 MB of room for their bytes).
    const auto files = findFilesOfPicture (folder, "b");
    ASSERT_EQ (files.size(), 1);
    const auto noisy = encodeJpeg (makeAsymmetricImage (juce::Image::RGB, 1600, 1200), 0.95f);
    ASSERT_TRUE (files.getFirst().replaceWithData (noisy.data(), noisy.size()));

    auto restored = makeProcessor();
    TriggerRecorder rec (restored->getStateTree());
    failArraysFrom = 3000000;
    restore (*restored, blob);
    const bool ended = runMessageLoopUntil ([&] { return rec.count ("picturesHD") > 0 && ! restored->fullSizeReload.isBusy(); }, 60000);
    failArraysFrom = 0;
    ASSERT_TRUE (ended);
    drainMessageLoop();

    EXPECT_EQ (rec.count ("picturesHD"), 1);
    EXPECT_EQ (fullSizeWidths (*restored), (std::map<juce::String, int> { { "a", fullWidth }, { "c", fullWidth } }));
}

TEST_F (FullSizeReloadFixture, InstancesShareTheWorkersWhichEndWithTheWork)
{
    std::vector<std::unique_ptr<VeltrixAudioProcessor>> instances;
    std::vector<std::unique_ptr<TriggerRecorder>> recorders;
    for (int i = 0; i < 4; ++i)
    {
        instances.push_back (makeProcessor());
        recorders.push_back (std::make_unique<TriggerRecorder> (instances.back()->getStateTree()));
    }
    for (auto& p : instances)
        restore (*p, blob);

    auto& workers = PictureWorkers::shared();
    int mostThreads = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        mostThreads = std::max (mostThreads, workers.getNumThreads());
        return std::all_of (recorders.begin(), recorders.end(), [] (auto& r) { return r->count ("picturesHD") > 0; });
    }, 60000));

    EXPECT_LE (mostThreads, workers.getMaxThreads());
    for (auto& p : instances)
        EXPECT_EQ (fullSizeWidths (*p).size(), 3u);

    // Idle again: no thread is kept for the next reload.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return workers.getNumThreads() == 0; }, 60000));
}
