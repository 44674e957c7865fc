#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ClosedWebService.h"
#include "tests/support/TestSystemBus.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

namespace veltrix::bench
{
using Clock = std::chrono::steady_clock;

// Milliseconds since the time point.
inline double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Resident memory of this process, in MB.
inline double residentMb()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1e6;
}

// Runs the message loop until done() answers true or the limit passed.
inline void runMessageLoopUntil (const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (! done() && Clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

inline void runMessageLoopFor (std::chrono::milliseconds time)
{
    const auto until = Clock::now() + time;
    while (Clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

// Milliseconds of the median of `runs` calls.
inline double medianMs (int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

// A photo-like picture: smooth gradients with fine texture, so JPEG sizes are realistic.
inline juce::Image makePhotoLikeImage (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    juce::Random random (42);
    for (int y = 0; y < height; ++y)
    {
        auto* line = data.getLinePointer (y);
        for (int x = 0; x < width; ++x)
        {
            const int noise = random.nextInt (24);
            line[x * 3 + 0] = (juce::uint8) ((x * 255 / width + noise) & 255);
            line[x * 3 + 1] = (juce::uint8) ((y * 255 / height + noise) & 255);
            line[x * 3 + 2] = (juce::uint8) (((x + y) * 127 / (width + height) + 64 + noise) & 255);
        }
    }
    return image;
}

inline juce::MemoryBlock encodeJpeg (const juce::Image& image, float quality)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    juce::JPEGImageFormat format;
    format.setQuality (quality);
    format.writeImageToStream (image, out);
    out.flush();
    return block;
}

// Points HOME (and the XDG folders) at a fresh folder of this run for the
// bench's settings and pictures, named after the bench and the process so that
// two runs side by side never share one; the web service at a closed loopback
// port unless one is named. The caller removes the folder.
inline juce::File useBenchHome (const juce::String& name)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("veltrix-bench-" + name + "-" + juce::String ((int) ::getpid()) + "-"
                                   + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    veltrix::test::defaultToClosedWebService();
    veltrix::test::useTestSystemBus();
    return home;
}
} // namespace veltrix::bench
