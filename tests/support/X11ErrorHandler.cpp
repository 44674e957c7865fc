/*
 * Installs an Xlib error handler through a libX11 handle that is opened here and left open, so X
 * errors are printed instead of ending the process.
 */
#include "support/X11ErrorHandler.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

namespace veltrix::test
{
namespace
{
int reportAndContinue (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d.%d, resource 0x%lx) ignored\n",
                  (int) event->error_code, (int) event->request_code, (int) event->minor_code,
                  (unsigned long) event->resourceid);
    // Xlib ignores the handler's return value; returning at all lets the process go on.
    return 0;
}
} // namespace

void tolerateX11Errors()
{
    // Never closed: see the header.
    auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    using SetErrorHandler = XErrorHandler (*) (XErrorHandler);

    if (auto set = reinterpret_cast<SetErrorHandler> (dlsym (library, "XSetErrorHandler")))
        set (reportAndContinue);
}
} // namespace veltrix::test
