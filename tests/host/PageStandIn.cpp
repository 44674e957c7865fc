// Stands in for the editor's web view program when a test drives the page's
// native functions itself: instead of showing the page, it writes each address
// it is asked to load (the page bridge's root) as a line to the file that
// VELTRIX_PAGE_STAND_IN_ROOTS names. Like the real program it reads its
// messages on descriptor 3 and ends when they end (its editor went) or when
// the process that started it dies.

#include <nlohmann/json.hpp>

#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

int main()
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    const char* rootsFile = std::getenv ("VELTRIX_PAGE_STAND_IN_ROOTS");

    std::string pending;
    char buffer[4096];

    for (;;)
    {
        const auto received = ::read (3, buffer, sizeof (buffer));
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return 0;

        pending.append (buffer, (std::size_t) received);
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const auto message = nlohmann::json::parse (pending.substr (0, end), nullptr, false);
            pending.erase (0, end + 1);

            if (rootsFile != nullptr && message.is_object() && message.value ("command", "") == "load")
                std::ofstream (rootsFile, std::ios::app) << message.value ("url", "") << std::endl;
        }
    }
}
