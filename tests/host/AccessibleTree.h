#pragma once

#include <map>
#include <string>

namespace veltrix::test
{
// What assistive technology reads of the web pages on the display, through the
// accessibility bus (AT-SPI): per named select box of a page, the text of its
// selected option, and per named text field, its text. The web engine keeps
// these current as the page changes; each read() walks the tree afresh.
class AccessibleTree
{
public:
    struct Page
    {
        std::map<std::string, std::string> selected;   // box name -> selected option ("" when none)
        std::map<std::string, std::string> fields;     // field name -> text
    };

    // Connects to the accessibility bus of the session bus in the environment.
    AccessibleTree();
    ~AccessibleTree();

    AccessibleTree (const AccessibleTree&) = delete;
    AccessibleTree& operator= (const AccessibleTree&) = delete;

    bool isConnected() const noexcept { return connected; }

    // The named controls of every web page on the display, merged.
    Page read() const;

private:
    bool connected = false;
};
} // namespace veltrix::test
