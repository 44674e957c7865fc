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
// off the thread that asked for it: one job per picture on the process's
// picture workers (PictureWorkers), shared by every instance, so the work of
// all instances reloading at once is spread over a fixed number of threads,
// which end when it is done. The folder is listed once per reload;
// each job reads its picture's file, decodes it, turns it upright and encodes
// it as a JPEG data URL at quality 0.9 for the page; the full-size picture
// itself (what the full-screen window shows) is held as a reference to the
// file with its orientation, read and decoded again when asked for (the data
// URL stands in for it once the file changed or is gone). When every job of a reload has
// ended, also by an exception, "picturesHD" is triggered.
//
// Starting a reload supersedes the one still running: its queued jobs are
// dropped, its running ones store nothing more and it sends no trigger. A
// result is stored only while the processor still holds the very downscaled
// picture the reload was started for, so a picture deleted, replaced or
// restored anew in the meantime never gets an older full-size picture.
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

    // Supersedes the running reload without waiting for its running jobs:
    // its queued jobs are dropped, the running ones store nothing more and
    // announce nothing.
    void cancel();

    // Supersedes the running reload and waits (up to `timeoutMs`; for ever
    // when negative) for its running jobs; nothing of it is stored
    // afterwards. True when none of them runs any more.
    bool stop (int timeoutMs);

    // Runs work (0 .. count - 1) on the calling thread and on the picture
    // workers at once, and returns when every item has run. The calling thread
    // keeps taking items itself, so this never waits on workers that are busy
    // with something else; its helpers go before queued reload jobs.
    void runInParallel (int count, const std::function<void (int)>& work);

    // True while jobs of this object's reloads are queued or running.
    bool isBusy() const;

    // How many pictures this object has decoded and encoded, stored or not:
    // progress for whoever watches a reload.
    int getNumPicturesEncoded() const noexcept;

private:
    struct Link;
    struct Batch;
    class PictureJob;

    std::shared_ptr<Link> link;   // what the jobs share with this object; outlives it while they run

    JUCE_DECLARE_NON_COPYABLE (FullSizeReload)
};
