#include "core/FullSizeReload.h"

#include "core/CloseOnExecFile.h"
#include "core/FullSizePicture.h"
#include "core/NamesOnDisk.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"

#include <mutex>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
// A reload frees a decoded picture and a few encoded buffers per picture on
// every pool thread; the allocator keeps most of that in its per-thread
// arenas. Hands the free pages back once the reload is over.
void releaseFreedMemory()
{
   #if defined (__GLIBC__)
    malloc_trim (0);
   #endif
}
} // namespace

struct FullSizeReload::Batch
{
    juce::uint64 generation = 0;
    juce::File folder;
    std::atomic<int> remaining { 0 };
    std::atomic<int> notStarted { 0 };   // jobs that have not begun yet

    // The first of the picture's own files in the folder, in directory order;
    // the folder is listed once per reload, by the first job that asks.
    juce::File fileOf (const juce::String& pictureId)
    {
        std::call_once (listed, [this] { files = listFilesIn (folder); });
        return firstFileOfPicture (files, pictureId);
    }

    // What one job needs for its picture besides the result: the file's bytes,
    // the decoded image and the JPEG being written. Handed from job to job, so
    // a reload fills the same memory again instead of having fresh pages
    // faulted in for every picture; freed when the reload ends.
    struct Scratch
    {
        juce::MemoryBlock bytes;
        juce::Image decoded, upright;
        juce::MemoryOutputStream jpeg;
    };

    std::unique_ptr<Scratch> takeScratch()
    {
        const std::scoped_lock sl (scratchLock);
        if (spare.empty())
            return std::make_unique<Scratch>();
        auto scratch = std::move (spare.back());
        spare.pop_back();
        return scratch;
    }

    // Kept for a job still to begin; freed at once when none is left, so the
    // threads that run out of pictures first do not hold their memory until
    // the last one ends.
    void giveBack (std::unique_ptr<Scratch> scratch)
    {
        if (notStarted.load() == 0)
            return;

        const std::scoped_lock sl (scratchLock);
        spare.push_back (std::move (scratch));
    }

    void freeScratch()
    {
        std::vector<std::unique_ptr<Scratch>> freed;
        const std::scoped_lock sl (scratchLock);
        std::swap (freed, spare);
    }

private:
    std::once_flag listed;
    juce::Array<juce::File> files;
    std::mutex scratchLock;
    std::vector<std::unique_ptr<Scratch>> spare;
};

class FullSizeReload::PictureJob : public juce::ThreadPoolJob
{
public:
    PictureJob (FullSizeReload& o, std::shared_ptr<Batch> b, Picture p)
        : juce::ThreadPoolJob ("Full-size reload"), owner (o), batch (std::move (b)), picture (std::move (p))
    {
    }

    JobStatus runJob() override
    {
        --batch->notStarted;
        if (isCurrent())
            reload();

        // The last job of a reload that is still the current one announces it.
        if (batch->remaining.fetch_sub (1) == 1)
        {
            batch->freeScratch();
            releaseFreedMemory();
            if (isCurrent() && ! shouldExit())
                owner.processor.triggerChange ("picturesHD");
        }

        return jobHasFinished;
    }

private:
    // Hands a job's scratch back to its reload, however the job ends.
    struct ScratchReturn
    {
        Batch& batch;
        void operator() (Batch::Scratch* scratch) const { batch.giveBack (std::unique_ptr<Batch::Scratch> (scratch)); }
    };

    bool isCurrent() const { return owner.generation.load() == batch->generation; }

    void reload()
    {
        const auto file = batch->fileOf (picture.id);
        if (file == juce::File())
            return;

        const auto scratch = std::unique_ptr<Batch::Scratch, ScratchReturn> (batch->takeScratch().release(), ScratchReturn { *batch });
        auto& bytes = scratch->bytes;
        if (! file.existsAsFile() || ! veltrix::readWholeFile (file, bytes) || (juce::int64) bytes.getSize() < file.getSize())
            return;
        if (shouldExit() || ! isCurrent())
            return;

        auto decoded = decodePicture (bytes.getData(), bytes.getSize(), std::move (scratch->decoded));
        if (! decoded.isValid() || shouldExit() || ! isCurrent())
            return;

        const int orientation = readExifOrientation (bytes.getData(), bytes.getSize());
        auto image = orientation > 1 ? applyExifOrientation (decoded, orientation, std::move (scratch->upright)) : decoded;

        auto dataUrl = VeltrixAudioProcessor::encodeJpegDataUrl (image, 0.9f, scratch->jpeg);
        if (dataUrl.isEmpty() || shouldExit())
            return;

        const auto fullSize = FullSizePicture::encoded (dataUrl, 1, image.getWidth(), image.getHeight());
        // The next picture's pixels go where these were.
        scratch->upright = orientation > 1 ? std::move (image) : juce::Image();
        image = {};
        scratch->decoded = std::move (decoded);
        ++owner.picturesEncoded;

        // Values replaced under the lock are released after it.
        FullSizePicture replacedPicture;
        juce::String replacedDataUrl;
        auto& p = owner.processor;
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

    FullSizeReload& owner;
    std::shared_ptr<Batch> batch;
    Picture picture;
};

//==============================================================================
FullSizeReload::FullSizeReload (VeltrixAudioProcessor& p) : processor (p)
{
}

FullSizeReload::~FullSizeReload()
{
    stop();
}

juce::ThreadPool& FullSizeReload::getPool()
{
    const juce::ScopedLock sl (poolLock);
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (juce::jmax (1, juce::SystemStats::getNumCpus()));
    return *pool;
}

void FullSizeReload::start (const juce::File& folder, std::vector<Picture> pictures)
{
    auto batch = std::make_shared<Batch>();
    batch->generation = ++generation;
    batch->folder = folder;
    batch->remaining = (int) pictures.size();
    batch->notStarted = (int) pictures.size();

    if (pictures.empty())
    {
        processor.triggerChange ("picturesHD");
        return;
    }

    auto& threads = getPool();
    for (auto& picture : pictures)
        threads.addJob (new PictureJob (*this, batch, std::move (picture)), true);
}

void FullSizeReload::stop (int timeoutMs)
{
    ++generation;

    const juce::ScopedLock sl (poolLock);
    if (pool != nullptr)
        pool->removeAllJobs (true, timeoutMs);
}

bool FullSizeReload::isBusy() const
{
    const juce::ScopedLock sl (poolLock);
    return pool != nullptr && pool->getNumJobs() > 0;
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
        auto& threads = getPool();
        for (int helper = juce::jmin (count - 1, threads.getNumThreads()); --helper >= 0;)
            threads.addJob (takeItems);
    }

    takeItems();
    shared->finished.wait();
}
