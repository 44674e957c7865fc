#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include "core/FullSizePicture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class VeltrixAudioProcessor;

// Reloads the full-size pictures of restored local pictures from their files,
// off the thread that asked for it: one job per picture on a pool with one
// thread per core, built when first needed. The folder is listed once per
// reload; each job reads its picture's file, decodes it, turns it upright and
// encodes it as a JPEG data URL at quality 0.9; the data URL is stored with a
// full-size entry that holds it encoded. The jobs of a reload hand their
// working memory (file bytes, decoded pixels, JPEG) on to the next job instead
// of asking the system for fresh pages for every picture; it is freed, and
// freed memory handed back, when the reload ends. When every job of a reload
// has ended, "picturesHD" is triggered.
//
// Starting a reload supersedes the one still running: its remaining jobs do
// nothing, its results are no longer stored and it sends no trigger. A result
// is stored only while the processor still holds the very downscaled picture
// the reload was started for, so a picture deleted, replaced or restored anew
// in the meantime never gets an older full-size picture.
class FullSizeReload
{
public:
    explicit FullSizeReload (VeltrixAudioProcessor& processor);
    ~FullSizeReload();

    struct Picture
    {
        juce::String id;
        FullSizePicture downscaled;   // the held downscaled picture, as the reload found it
    };

    // Queues the reload of these pictures from the files in `folder`; returns at once.
    void start (const juce::File& folder, std::vector<Picture> pictures);

    // Supersedes the running reload without waiting: its jobs still running
    // store nothing more and announce nothing.
    void cancel() noexcept { ++generation; }

    // Supersedes the running reload, interrupts its jobs and waits for them
    // (up to `timeoutMs`); nothing of it is stored afterwards.
    void stop (int timeoutMs = 5000);

    // Runs work (0 .. count - 1) on the calling thread and on the pool's
    // threads at once, and returns when every item has run. The calling thread
    // keeps taking items itself, so this never waits on pool threads that are
    // busy with something else.
    void runInParallel (int count, const std::function<void (int)>& work);

    // True while jobs of any reload are queued or running.
    bool isBusy() const;

    // How many pictures this object has decoded and encoded, stored or not:
    // progress for whoever watches a reload.
    int getNumPicturesEncoded() const noexcept { return picturesEncoded.load(); }

private:
    struct Batch;
    class PictureJob;

    juce::ThreadPool& getPool();

    VeltrixAudioProcessor& processor;
    std::atomic<juce::uint64> generation { 0 };
    std::atomic<int> picturesEncoded { 0 };
    juce::CriticalSection poolLock;
    std::unique_ptr<juce::ThreadPool> pool;

    JUCE_DECLARE_NON_COPYABLE (FullSizeReload)
};
