#pragma once

namespace veltrix::test
{
// Makes X protocol errors non-fatal for this process, as a plug-in host does.
// JUCE installs such a handler only in its own applications; elsewhere Xlib's
// default one ends the process at the first error, and an error is bound to
// happen now and then when JUCE asks the server about another client's
// window (a window manager frame, a web view's window) that has just gone.
// Each error is reported on stderr. Does nothing when libX11 is not there.
//
// It also keeps libX11 loaded for the life of the process. JUCE opens the
// library at run time and closes it when it shuts down; what Xlib keeps in
// its own globals (the display connection's buffers, resource databases)
// would then be unreachable, and LeakSanitizer would report it as leaked by
// an unknown module at exit.
void tolerateX11Errors();
} // namespace veltrix::test
