#include <gtest/gtest.h>

#include "platform/KeepLoaded.h"

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace
{
// Whether a file of this name is mapped into the process.
bool isMapped (const std::string& fileName)
{
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.size() > fileName.size() && line.compare (line.size() - fileName.size() - 1, std::string::npos, "/" + fileName) == 0)
            return true;
    return false;
}

const std::string libraryName = std::string (VELTRIX_UNLOADABLE_LIBRARY).substr (std::string (VELTRIX_UNLOADABLE_LIBRARY).rfind ('/') + 1);
} // namespace

// A library closed by its last user is unloaded, unless it is kept: then its
// code stays in place for a thread of its that may still run.
TEST (KeepLoaded, AKeptLibraryStaysLoadedWhenItsLastUserClosesIt)
{
    auto* handle = dlopen (VELTRIX_UNLOADABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    ASSERT_TRUE (isMapped (libraryName));
    dlclose (handle);
    ASSERT_FALSE (isMapped (libraryName)) << "the library is not unloaded when closed; nothing to see here";

    handle = dlopen (VELTRIX_UNLOADABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto* answer = reinterpret_cast<int (*)()> (dlsym (handle, "veltrix_unloadable_answer"));
    ASSERT_NE (answer, nullptr);
    EXPECT_TRUE (keepLoadedForGood (reinterpret_cast<const void*> (answer)));
    dlclose (handle);

    EXPECT_TRUE (isMapped (libraryName));
    EXPECT_EQ (answer(), 42);

    // Outside any library: nothing to keep.
    int onTheStack = 0;
    EXPECT_FALSE (keepLoadedForGood (&onTheStack));
}
