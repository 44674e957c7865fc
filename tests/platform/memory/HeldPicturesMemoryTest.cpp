#include <gtest/gtest.h>

#include "platform/imaging/HeldDataUrl.h"
#include "platform/imaging/JpegPictureEncoder.h"
#include "platform/memory/FreedMemoryRelease.h"
#include "support/PeakResident.h"
#include "support/Sanitizers.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using veltrix::test::underSanitizer;

constexpr double mb = 1024.0 * 1024.0;
using Clock = std::chrono::steady_clock;

// Worker threads that stay alive, as a pool's do, until the test ends.
class Workers
{
public:
    Workers (int count, std::function<void (int)> work)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this, i, work]
            {
                work (i);
                std::unique_lock<std::mutex> l (lock);
                ++done;
                changed.notify_all();
                changed.wait (l, [this] { return finishing; });
            });

        std::unique_lock<std::mutex> l (lock);
        changed.wait (l, [this, count] { return done == count; });
    }

    ~Workers()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            finishing = true;
        }
        changed.notify_all();
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    bool finishing = false;
    std::vector<std::thread> threads;
};
} // namespace

// Pictures made on worker threads (a 12-megapixel encode each, then several
// pictures' bytes held) and let go of on another thread: once the release that
// follows is made, the process's resident memory is back near where it was,
// although the C library's allocator has come to make blocks of many
// megabytes from the threads' own arenas (as it does once a block of that
// size was freed).
TEST (HeldPicturesMemory, PicturesLetGoOfGoBackToTheSystem)
{
    if (underSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator keeps what is freed its own way";

    constexpr int threads = 4, picturesPerThread = 5;
    constexpr std::size_t pictureBytes = 6 * 1024 * 1024;

    // A large block freed: the allocator now serves blocks up to its size
    // from the arenas rather than mapping them.
    {
        void* volatile large = std::malloc (30 * 1024 * 1024);
        std::free (large);
    }

    juce::Image source (juce::Image::RGB, 4000, 3000, false);
    {
        juce::Graphics g (source);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkgrey, 0.0f, 0.0f, juce::Colours::orange, 4000.0f, 3000.0f, false));
        g.fillAll();
    }
    const std::vector<char> bytes (pictureBytes, 'x');
    FreedMemoryRelease::releaseNow();
    const auto before = (double) veltrix::test::residentBytesNow() / mb;
    ASSERT_GT (before, 0.0);

    std::vector<std::vector<HeldDataUrl>> held (threads);
    std::atomic<int> encoded { 0 };
    Workers workers (threads, [&] (int i)
    {
        juce::MemoryOutputStream jpeg;
        if (encodeJpegPicture (source, 0.9f, jpeg))
            ++encoded;

        for (int p = 0; p < picturesPerThread; ++p)
            held[(std::size_t) i].push_back (HeldDataUrl::ofJpegBytes (bytes.data(), bytes.size()));
    });
    EXPECT_EQ (encoded.load(), threads);

    const auto holding = (double) veltrix::test::residentBytesNow() / mb;
    EXPECT_GT (holding - before, threads * picturesPerThread * (double) pictureBytes / mb * 0.9);

    held.clear();
    FreedMemoryRelease release (std::chrono::milliseconds (100));
    release.request();
    const auto deadline = Clock::now() + std::chrono::seconds (30);
    while (release.getReleaseCount() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (release.getReleaseCount(), 1);

    const auto after = (double) veltrix::test::residentBytesNow() / mb;
    RecordProperty ("residentBefore", juce::String (before, 1).toStdString());
    RecordProperty ("residentHolding", juce::String (holding, 1).toStdString());
    RecordProperty ("residentAfter", juce::String (after, 1).toStdString());

    // 120 MB were held, and each thread's encode took some 36 MB more.
    EXPECT_LT (after - before, 30.0) << "before " << before << " MB, holding " << holding << " MB, after " << after << " MB";
}
