#include "platform/KeepLoaded.h"

#include <dlfcn.h>

bool keepLoadedForGood (const void* address)
{
    Dl_info info {};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return false;

    // Opened once more, never closed, and marked never to be unloaded even
    // should every other handle be closed.
    return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
