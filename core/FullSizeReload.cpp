#include "core/FullSizeReload.h"

#include "core/FullSizePicture.h"
#include "core/NamesOnDisk.h"
#include "core/PictureWorkers.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/imaging/PictureDecoder.h"
#include "platform/memory/FreedMemoryRelease.h"
#include "platform/threading/WorkCancellation.h"

#include <cxxabi.h>
#include <mutex>

// What the jobs share with their FullSizeReload: the processor (null once the
// object is gone), the current reload and the progress count.
struct FullSizeReload::Link
{
    std::mutex lock;   // held while a job stores or announces, and while the processor goes
    VeltrixAudioProcessor* processor = nullptr;
    std::atomic<juce::uint64> generation { 0 };
    std::atomic<int> picturesEncoded { 0 };
};

struct FullSizeReload::Batch
{
    juce::uint64 generation = 0;
    juce::File folder;
    std::atomic<int> remaining { 0 };

    // The first of the picture's own files in the folder, in directory order;
    // the folder is listed once per reload, by the first job that asks.
    juce::File fileOf (const juce::String& pictureId)
    {
        std::call_once (listed, [this] { files = listFilesIn (folder); });
        return firstFileOfPicture (files, pictureId);
    }

private:
    std::once_flag listed;
    juce::Array<juce::File> files;
};

namespace
{
// What a worker thread needs for each picture besides the result: the decoded
// image, its upright copy and the JPEG being written. Kept from picture to
// picture while work is queued, so the same memory is filled again instead of
// fresh pages being faulted in for every picture; freed when the queue runs dry.
struct Scratch
{
    juce::Image decoded, upright;
};

// The encoded picture goes into a block mapped for it alone, with room for
// more than a picture of that size ever takes in practice: only the pages
// written are ever resident, and all of them go back to the system with the
// block. (Grown in the thread's arena, they would stay resident there after
// the thread ended.) A picture that needs more is encoded again the usual way.
bool encodeIntoMappedBlock (const juce::Image& image, MappedBlock& block, std::size_t& encodedSize)
{
    const auto room = (std::size_t) image.getWidth() * (std::size_t) image.getHeight() * 2 + 1024 * 1024;
    block = MappedBlock (room);
    juce::MemoryOutputStream out (block.data(), block.size());

    if (encodeJpegPicture (image, 0.9f, out))
    {
        encodedSize = out.getDataSize();
        return true;
    }

    if (isWorkCancelled())
        return false;

    juce::MemoryOutputStream growing;
    if (! encodeJpegPicture (image, 0.9f, growing))
        return false;

    block = MappedBlock::copyOf (growing.getData(), growing.getDataSize());
    encodedSize = block.size();
    return true;
}

thread_local std::unique_ptr<Scratch> workerScratch;

Scratch& scratchOfThisThread()
{
    if (workerScratch == nullptr)
        workerScratch = std::make_unique<Scratch>();
    return *workerScratch;
}
} // namespace

class FullSizeReload::PictureJob
{
public:
    PictureJob (std::shared_ptr<Link> l, std::shared_ptr<Batch> b, Picture p)
        : link (std::move (l)), batch (std::move (b)), picture (std::move (p))
    {
    }

    void run()
    {
        // Counted down however the job ends: the last job of the reload announces it.
        struct CountDown
        {
            PictureJob& job;
            ~CountDown() { job.finish(); }
        };

        const CountDown countDown { *this };

        // Reading, decoding and encoding give way as soon as the reload is
        // superseded or stopped.
        const ScopedWorkCancellation cancellation ([this] { return ! isCurrent(); });

        try
        {
            if (isCurrent())
                reload();
        }
        catch (const abi::__forced_unwind&)
        {
            throw;
        }
        catch (...)
        {
            // Out of memory while reading, decoding or encoding: this picture
            // gets no full-size image; the reload goes on.
            workerScratch.reset();
        }
    }

private:
    bool isCurrent() const { return link->generation.load() == batch->generation; }

    void finish() noexcept
    {
        if (PictureWorkers::shared().queueIsEmpty())
            workerScratch.reset();

        if (batch->remaining.fetch_sub (1) != 1)
            return;

        // Every pool thread freed a decoded picture and a few encoded buffers
        // per picture; the allocator keeps most of that unless asked.
        FreedMemoryRelease::shared().request();

        const std::scoped_lock sl (link->lock);
        if (link->processor != nullptr && isCurrent())
            link->processor->triggerChange ("picturesHD");
    }

    void reload()
    {
        const auto file = batch->fileOf (picture.id);
        if (file == juce::File())
            return;

        // The full-size picture is the file's own image: what is kept is how
        // to read it again, with the identity of the very file that was read.
        // A file larger than a download may be, or a symbolic link, is not read.
        veltrix::FileIdentity identity;
        MappedBlock bytes;
        if (! FullSizePicture::readFile (file, bytes, {}, &identity))
            return;
        if (! isCurrent())
            return;

        auto& scratch = scratchOfThisThread();
        auto decoded = decodePicture (bytes.data(), bytes.size(), std::move (scratch.decoded));
        if (! decoded.isValid() || ! isCurrent())
            return;

        const int orientation = readExifOrientation (bytes.data(), bytes.size());
        auto image = orientation > 1 ? applyExifOrientation (decoded, orientation, std::move (scratch.upright)) : decoded;
        const int width = image.getWidth(), height = image.getHeight();

        // Kept as the JPEG's bytes: the page's data URL text is written from
        // them only when a text is made for the page.
        HeldDataUrl dataUrl;
        {
            MappedBlock jpeg;
            std::size_t jpegSize = 0;
            if (encodeIntoMappedBlock (image, jpeg, jpegSize))
                dataUrl = HeldDataUrl::ofJpegBytes (jpeg.data(), jpegSize);
        }

        // The next picture's pixels go where these were.
        scratch.upright = orientation > 1 ? std::move (image) : juce::Image();
        image = {};
        scratch.decoded = std::move (decoded);

        if (dataUrl.isEmpty() || ! isCurrent())
            return;

        bytes = {};
        const auto fullSize = FullSizePicture::ofFile (file, identity, orientation, width, height, dataUrl);
        ++link->picturesEncoded;

        // Values replaced under the lock are released after it.
        FullSizePicture replacedPicture;
        HeldDataUrl replacedDataUrl;
        const std::scoped_lock linkLock (link->lock);
        if (link->processor == nullptr)
            return;

        auto& p = *link->processor;
        const juce::ScopedLock sl (p.stateLock());
        const auto current = p.pictureImages.find (picture.id);
        if (! isCurrent() || current == p.pictureImages.end() || current->second != picture.downscaled)
            return;

        auto& storedPicture = p.pictureImagesHD[picture.id];
        auto& storedDataUrl = p.pictureDataUrlsHD[picture.id];
        std::swap (replacedPicture, storedPicture);
        std::swap (replacedDataUrl, storedDataUrl);
        storedPicture = fullSize;
        storedDataUrl = std::move (dataUrl);
    }

    std::shared_ptr<Link> link;
    std::shared_ptr<Batch> batch;
    Picture picture;
};

//==============================================================================
FullSizeReload::FullSizeReload (VeltrixAudioProcessor& p) : link (std::make_shared<Link>())
{
    link->processor = &p;
}

FullSizeReload::~FullSizeReload()
{
    // Its owner waits for the running jobs (stop) when it needs to; a job
    // still running stores and announces nothing once the processor is
    // unlinked here, and gives way at once.
    cancel();

    const std::scoped_lock sl (link->lock);
    link->processor = nullptr;
}

void FullSizeReload::start (const juce::File& folder, std::vector<Picture> pictures)
{
    auto batch = std::make_shared<Batch>();
    batch->generation = ++link->generation;
    batch->folder = folder;
    batch->remaining = (int) pictures.size();

    // The superseded reload's jobs that have not begun never will.
    auto& workers = PictureWorkers::shared();
    workers.removeAndWait (link.get(), 0);

    if (pictures.empty())
    {
        link->processor->triggerChange ("picturesHD");
        return;
    }

    for (auto& picture : pictures)
    {
        auto job = std::make_shared<PictureJob> (link, batch, std::move (picture));
        workers.add (link.get(), [job] { job->run(); });
    }
}

void FullSizeReload::cancel()
{
    ++link->generation;
    PictureWorkers::shared().removeAndWait (link.get(), 0);
}

bool FullSizeReload::stop (int timeoutMs)
{
    ++link->generation;
    return PictureWorkers::shared().removeAndWait (link.get(), timeoutMs);
}

bool FullSizeReload::isBusy() const
{
    return PictureWorkers::shared().countOf (link.get()) > 0;
}

int FullSizeReload::getNumPicturesEncoded() const noexcept
{
    return link->picturesEncoded.load();
}

void FullSizeReload::runInParallel (int count, const std::function<void (int)>& work)
{
    if (count <= 0)
        return;

    struct Shared
    {
        std::atomic<int> next { 0 }, done { 0 };
        int count = 0;
        const std::function<void (int)>* work = nullptr;
        juce::WaitableEvent finished { true };
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->work = &work;

    // Items are claimed one at a time; `work` is only touched for a claimed
    // item, and the caller waits for all of them, so it outlives every use.
    // An item that throws is left as it was.
    const auto takeItems = [shared]
    {
        for (int i; (i = shared->next++) < shared->count;)
        {
            try
            {
                (*shared->work) (i);
            }
            catch (const abi::__forced_unwind&)
            {
                throw;
            }
            catch (...)
            {
                // That item stays as it was; the others still run.
            }
            if (++shared->done == shared->count)
                shared->finished.signal();
        }
    };

    if (count > 1)
    {
        auto& workers = PictureWorkers::shared();
        for (int helper = juce::jmin (count - 1, workers.getMaxThreads()); --helper >= 0;)
            workers.add (shared.get(), takeItems, true);   // the caller waits for them
    }

    takeItems();
    shared->finished.wait();
}
