#include "core/FullSizeReload.h"

#include "core/CloseOnExecFile.h"
#include "core/FullSizePicture.h"
#include "core/NamesOnDisk.h"
#include "core/VeltrixAudioProcessor.h"
#include "platform/imaging/ExifOrientation.h"
#include "platform/imaging/PictureDecoder.h"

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
        if (isCurrent())
            reload();

        // The last job of a reload that is still the current one announces it.
        if (batch->remaining.fetch_sub (1) == 1)
        {
            releaseFreedMemory();
            if (isCurrent() && ! shouldExit())
                owner.processor.triggerChange ("picturesHD");
        }

        return jobHasFinished;
    }

private:
    bool isCurrent() const { return owner.generation.load() == batch->generation; }

    void reload()
    {
        const auto files = findFilesOfPicture (batch->folder, picture.id);
        if (files.isEmpty())
            return;

        juce::MemoryBlock bytes;
        const auto& file = files.getFirst();
        if (! file.existsAsFile() || ! veltrix::readWholeFile (file, bytes) || (juce::int64) bytes.getSize() < file.getSize())
            return;
        if (shouldExit() || ! isCurrent())
            return;

        auto image = decodePicture (bytes.getData(), bytes.getSize());
        if (! image.isValid() || shouldExit() || ! isCurrent())
            return;

        if (const int orientation = readExifOrientation (bytes.getData(), bytes.getSize()); orientation > 1)
            image = applyExifOrientation (image, orientation);
        bytes.reset();

        auto dataUrl = VeltrixAudioProcessor::encodeJpegDataUrl (image, 0.9f);
        if (dataUrl.isEmpty() || shouldExit())
            return;

        const auto fullSize = FullSizePicture::encoded (dataUrl, 1, image.getWidth(), image.getHeight());
        image = {};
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
