#include <dlfcn.h>

// JUCE opens libX11 at run time and closes it again when it shuts down. What
// Xlib keeps in its own globals (the display connection's buffers, resource
// databases) is then no longer reachable, and LeakSanitizer reports it as
// leaked by an unknown module at exit. Holding one more reference for the life
// of the process keeps the library mapped, so those blocks stay reachable.
// Linked into the test executables that open a display.
namespace
{
[[maybe_unused]] void* const pinnedX11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
} // namespace
