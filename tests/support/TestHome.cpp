/*
 * Keeps one temporary HOME per process in function-local statics and records which process made
 * it. useTemporaryHome or adoptTemporaryHome must come first, because settingsFile, writeSettings
 * and storedSetting all resolve against the stored folder, which is an empty File until then.
 * finishTemporaryHome deletes or reports the folder only in the process that made it.
 */
#include "support/TestHome.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace veltrix::test
{
namespace
{
juce::File& home()
{
    static juce::File folder;
    return folder;
}

// The process that made the folder, or 0 when it was inherited.
pid_t& owner()
{
    static pid_t pid = 0;
    return pid;
}
} // namespace

juce::File useTemporaryHome()
{
    // The millisecond time plus a random number below 2^30 keeps two processes started in the same
    // millisecond from sharing a folder.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("veltrix-test-" + juce::String (juce::Time::currentTimeMillis())
                                     + "-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DOCUMENTS_DIR", folder.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    home() = folder;
    // A forked child inherits these statics, so the pid is what tells it apart from the maker.
    owner() = ::getpid();
    return folder;
}

juce::File adoptTemporaryHome()
{
    const char* inherited = std::getenv ("HOME");

    if (inherited == nullptr || ! juce::File::isAbsolutePath (inherited))
        return useTemporaryHome();

    home() = juce::File (inherited);
    // Owner 0 never equals a pid, so an adopted folder is never deleted by this process.
    owner() = 0;
    return home();
}

void finishTemporaryHome (bool allPassed)
{
    // A process forked by a test (a web view's child, say) never removes it.
    if (owner() != ::getpid() || home() == juce::File())
        return;

    if (allPassed)
        home().deleteRecursively();
    else
        std::fprintf (stderr, "test files kept in %s\n", home().getFullPathName().toRawUTF8());
}

juce::File temporaryHome() { return home(); }

juce::File settingsFile()
{
    return home().getChildFile (".Veltrix").getChildFile ("Veltrix.ini");
}

bool writeSettings (const std::vector<std::pair<juce::String, juce::String>>& values)
{
    juce::XmlElement root ("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* entry = root.createNewChildElement ("VALUE");
        entry->setAttribute ("name", key);
        entry->setAttribute ("val", value);
    }
    const auto file = settingsFile();
    // The file is rewritten whole, so keys not in values are gone afterwards.
    return file.getParentDirectory().createDirectory() && root.writeTo (file);
}

bool storeUserToken (const juce::String& token)
{
    return writeSettings ({ { "userToken", token } });
}

juce::String storedSetting (const juce::String& key)
{
    if (auto xml = juce::XmlDocument::parse (settingsFile()))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");
    // Unlike an empty string, this can't be confused with a key stored with an empty value.
    return "<missing>";
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        // done() is tested before any waiting, so a predicate that already holds returns at once.
        // Each pass runs the loop for up to 10 ms, so a time-out can overshoot by about that much.
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace veltrix::test
