#include "editor/WebViewForkGuard.h"

#include <dlfcn.h>

#include <utility>

namespace
{
// The JavaScript engine's library, which carries the allocator; the web view
// library JUCE loads depends on it. Kept loaded for the life of the process,
// as JUCE keeps the web view's.
void* javaScriptEngineLibrary()
{
    static void* const library = []
    {
        for (const auto* name : { "libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.0.so" })
            if (auto* handle = dlopen (name, RTLD_NOW | RTLD_LOCAL))
                return handle;

        return static_cast<void*> (nullptr);
    }();
    return library;
}
} // namespace

WebViewForkGuard::WebViewForkGuard()
{
    auto* library = javaScriptEngineLibrary();

    if (library == nullptr)
        return;

    auto* suspend = reinterpret_cast<void (*)()> (dlsym (library, "pas_scavenger_suspend"));
    resume = reinterpret_cast<void (*)()> (dlsym (library, "pas_scavenger_resume"));

    if (suspend == nullptr || resume == nullptr)
    {
        resume = nullptr;
        return;
    }

    suspend();
}

WebViewForkGuard::~WebViewForkGuard()
{
    release();
}

void WebViewForkGuard::release()
{
    if (auto* call = std::exchange (resume, nullptr))
        call();
}
