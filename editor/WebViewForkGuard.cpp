#include "editor/WebViewForkGuard.h"

#include <dlfcn.h>

#include <initializer_list>

namespace
{
// Loads the JavaScript engine's library, which carries the allocator (the web
// view library JUCE loads depends on it), and suspends its scavenger. The
// library stays loaded for the life of the process, as JUCE keeps the web
// view's.
bool suspendScavenger()
{
    for (const auto* name : { "libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.0.so" })
    {
        if (auto* library = dlopen (name, RTLD_NOW | RTLD_LOCAL))
        {
            if (auto* suspend = reinterpret_cast<void (*)()> (dlsym (library, "pas_scavenger_suspend")))
                suspend();

            return true;
        }
    }

    return false;
}
} // namespace

WebViewForkGuard::WebViewForkGuard()
{
    [[maybe_unused]] static const bool once = suspendScavenger();
}
