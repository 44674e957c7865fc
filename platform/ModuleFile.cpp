#include "platform/ModuleFile.h"

#include <dlfcn.h>
#include <link.h>

juce::File moduleFile()
{
    Dl_info info {};
    link_map* module = nullptr;

    if (dladdr1 (reinterpret_cast<const void*> (&moduleFile), &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) != 0
        && module != nullptr && module->l_name != nullptr && module->l_name[0] != '\0')
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (module->l_name));
    }

    // The executable itself has no name of its own in the loader's list.
    return juce::File ("/proc/self/exe").getLinkedTarget();
}
