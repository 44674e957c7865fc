#pragma once

#include <cstdlib>

namespace veltrix::test
{
// A web service address on loopback where nothing listens: port 1 (tcpmux) is
// a privileged port no test and no ordinary program opens. A processor built
// with a stored token starts a user sync; pointed here, the sync fails at once
// instead of reaching for the real web service.
inline constexpr const char* closedWebServiceBase = "http://127.0.0.1:1";

// Makes the closed address the web service of this process and the programs it
// starts, unless VELTRIX_WEB_SERVICE_BASE names one already (an empty value
// names none: the plug-in then takes its built-in address). Tests that talk to
// a fake service point the plug-in at it themselves (ScopedWebServiceBase).
inline void defaultToClosedWebService()
{
    const char* named = std::getenv ("VELTRIX_WEB_SERVICE_BASE");
    if (named == nullptr || *named == '\0')
        ::setenv ("VELTRIX_WEB_SERVICE_BASE", closedWebServiceBase, 1);
}
} // namespace veltrix::test
