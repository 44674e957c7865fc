#pragma once

#include <map>
#include <string>

namespace veltrix::test
{
// What assistive technology reads of the web pages on the display, through the
// accessibility bus (AT-SPI, spoken over D-Bus): per named select box of a page,
// the text of its selected option, and per named text field, its text. The web
// engine keeps these current as the page changes; each read() walks the tree
// afresh. The pages are found through the web engine's own processes, since a
// view embedded in a host's window is not listed among the desktop's windows.
class AccessibleTree
{
public:
    struct Page
    {
        std::map<std::string, std::string> selected;   // box name -> selected option ("" when none)
        std::map<std::string, std::string> fields;     // field name -> text
    };

    // Connects to the accessibility bus of the session bus in the environment
    // (DBUS_SESSION_BUS_ADDRESS), which starts it when it does not run yet.
    AccessibleTree();
    ~AccessibleTree();

    AccessibleTree (const AccessibleTree&) = delete;
    AccessibleTree& operator= (const AccessibleTree&) = delete;

    bool isConnected() const noexcept { return bus != nullptr; }

    // The named controls of every web page on the display, merged.
    Page read() const;

private:
    void* bus = nullptr;   // the accessibility bus connection (a GDBusConnection)
};
} // namespace veltrix::test
