#include "host/AccessibleTree.h"

#include <atspi/atspi.h>

namespace veltrix::test
{
namespace
{
// Deeper than any page this program shows; guards against a cyclic tree.
constexpr int maximumDepth = 80;
constexpr int maximumChildren = 2000;

std::string takeText (gchar* text)
{
    std::string result (text != nullptr ? text : "");
    g_free (text);
    return result;
}

std::string nameOf (AtspiAccessible* node)
{
    GError* error = nullptr;
    auto name = takeText (atspi_accessible_get_name (node, &error));
    g_clear_error (&error);
    return name;
}

AtspiRole roleOf (AtspiAccessible* node)
{
    GError* error = nullptr;
    const auto role = atspi_accessible_get_role (node, &error);
    g_clear_error (&error);
    return error == nullptr ? role : ATSPI_ROLE_INVALID;
}

template <typename Visit>
void forEachChild (AtspiAccessible* node, Visit&& visit)
{
    GError* error = nullptr;
    const auto count = atspi_accessible_get_child_count (node, &error);
    g_clear_error (&error);

    for (gint i = 0; i < count && i < maximumChildren; ++i)
    {
        auto* child = atspi_accessible_get_child_at_index (node, i, &error);
        g_clear_error (&error);
        if (child != nullptr)
        {
            visit (child);
            g_object_unref (child);
        }
    }
}

bool isSelected (AtspiAccessible* node)
{
    auto* states = atspi_accessible_get_state_set (node);
    const bool selected = states != nullptr && atspi_state_set_contains (states, ATSPI_STATE_SELECTED);
    if (states != nullptr)
        g_object_unref (states);
    return selected;
}

// The selected option of a select box: a menu item marked selected below it.
std::string selectedOptionBelow (AtspiAccessible* node, int depth)
{
    std::string found;
    forEachChild (node, [&] (AtspiAccessible* child)
    {
        if (! found.empty() || depth > maximumDepth)
            return;
        if (roleOf (child) == ATSPI_ROLE_MENU_ITEM && isSelected (child))
            found = nameOf (child);
        else
            found = selectedOptionBelow (child, depth + 1);
    });
    return found;
}

std::string textOf (AtspiAccessible* node)
{
    auto* text = atspi_accessible_get_text_iface (node);
    if (text == nullptr)
        return {};

    GError* error = nullptr;
    const auto length = atspi_text_get_character_count (text, &error);
    g_clear_error (&error);
    auto result = takeText (atspi_text_get_text (text, 0, length, &error));
    g_clear_error (&error);
    g_object_unref (text);
    return result;
}

void collect (AtspiAccessible* node, int depth, bool inPage, AccessibleTree::Page& page)
{
    if (depth > maximumDepth)
        return;

    const auto role = roleOf (node);
    inPage = inPage || role == ATSPI_ROLE_DOCUMENT_WEB;

    if (inPage && role == ATSPI_ROLE_COMBO_BOX)
    {
        if (const auto name = nameOf (node); ! name.empty())
            page.selected[name] = selectedOptionBelow (node, depth + 1);
        return;
    }

    if (inPage && role == ATSPI_ROLE_ENTRY)
        if (const auto name = nameOf (node); ! name.empty())
            page.fields[name] = textOf (node);

    forEachChild (node, [&] (AtspiAccessible* child) { collect (child, depth + 1, inPage, page); });
}
} // namespace

AccessibleTree::AccessibleTree()
{
    // 0: connected now; 1: already connected (by an earlier reader in this process).
    const auto result = atspi_init();
    connected = result == 0 || result == 1;
}

AccessibleTree::~AccessibleTree()
{
    if (connected)
        atspi_exit();
}

AccessibleTree::Page AccessibleTree::read() const
{
    Page page;
    if (! connected)
        return page;

    auto* desktop = atspi_get_desktop (0);
    if (desktop == nullptr)
        return page;

    // No event loop runs here to keep the library's cache current: read afresh.
    atspi_accessible_clear_cache (desktop);
    collect (desktop, 0, false, page);
    g_object_unref (desktop);
    return page;
}
} // namespace veltrix::test
