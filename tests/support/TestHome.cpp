#include "support/TestHome.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace veltrix::test
{
namespace
{
juce::File& home()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File useTemporaryHome()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("veltrix-test-" + juce::String (juce::Time::currentTimeMillis())
                                     + "-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DOCUMENTS_DIR", folder.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    home() = folder;
    return folder;
}

juce::File temporaryHome() { return home(); }

juce::File settingsFile()
{
    return home().getChildFile (".Veltrix").getChildFile ("Veltrix.ini");
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace veltrix::test
