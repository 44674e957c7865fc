/*
 * Reads the named select boxes and text fields of web pages by making AT-SPI method calls over a
 * private D-Bus connection to the accessibility bus. The constructor asks the session bus for that
 * bus's address and keeps only the accessibility connection. read() finds page roots through each
 * process's object cache, then walks each root's children depth first. Each small helper wraps one
 * synchronous call and gives an empty or invalid value on any failure, so a vanished object only
 * drops its own part of the tree. Results from all pages go into one Page, where a later control
 * of the same name replaces an earlier one.
 */
#include "host/AccessibleTree.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdlib>
#include <functional>

namespace veltrix::test
{
namespace
{
// Deeper than any page this program shows; guards against a cyclic tree.
constexpr int maximumDepth = 80;
// Each synchronous call waits up to 5 s, so a stalled object slows a read by that much per call
// but does not hang it.
constexpr int callTimeoutMs = 5000;

const char* const accessibleInterface = "org.a11y.atspi.Accessible";

// An object on the bus: the bus name of its process and its object path.
struct ObjectRef
{
    std::string name, path;
};

// One method call; the reply, or nullptr on any failure.
GVariant* call (GDBusConnection* bus, const ObjectRef& object, const char* interface, const char* method,
                GVariant* arguments, const char* replyType)
{
    GError* error = nullptr;
    // Passing the reply type makes GDBus report a reply of any other type as an error, so callers
    // can unpack the reply with fixed formats; a floating arguments variant is consumed by the
    // call.
    auto* reply = g_dbus_connection_call_sync (bus, object.name.c_str(), object.path.c_str(), interface, method, arguments,
                                               G_VARIANT_TYPE (replyType), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                               nullptr, &error);
    // The error text is dropped, because callers tell failure only by the null reply.
    g_clear_error (&error);
    return reply;
}

// A property's value (unboxed), or nullptr.
GVariant* property (GDBusConnection* bus, const ObjectRef& object, const char* interface, const char* name)
{
    // Properties.Get boxes the value in a variant; the inner value is taken out, and the caller
    // owns it and must unref it.
    auto* reply = call (bus, object, "org.freedesktop.DBus.Properties", "Get", g_variant_new ("(ss)", interface, name), "(v)");
    if (reply == nullptr)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get (reply, "(v)", &value);
    g_variant_unref (reply);
    return value;
}

std::string nameOf (GDBusConnection* bus, const ObjectRef& object)
{
    std::string name;
    if (auto* value = property (bus, object, accessibleInterface, "Name"))
    {
        // A Name of another type leaves the name empty, which collect treats as an unnamed control
        // and skips.
        if (g_variant_is_of_type (value, G_VARIANT_TYPE_STRING))
            name = g_variant_get_string (value, nullptr);
        g_variant_unref (value);
    }
    return name;
}

guint32 roleOf (GDBusConnection* bus, const ObjectRef& object)
{
    // ATSPI_ROLE_INVALID stays when the call fails, and it matches none of the roles that collect
    // looks for.
    guint32 role = ATSPI_ROLE_INVALID;
    if (auto* reply = call (bus, object, accessibleInterface, "GetRole", nullptr, "(u)"))
    {
        g_variant_get (reply, "(u)", &role);
        g_variant_unref (reply);
    }
    return role;
}

bool hasState (GDBusConnection* bus, const ObjectRef& object, AtspiStateType state)
{
    bool found = false;
    if (auto* reply = call (bus, object, accessibleInterface, "GetState", nullptr, "(au)"))
    {
        GVariantIter* words = nullptr;
        g_variant_get (reply, "(au)", &words);
        guint32 word = 0;
        // The state set comes as 32-bit words, and state n is bit n % 32 of word n / 32; for
        // example, a state numbered 37 is bit 5 of word 1.
        for (int index = 0; g_variant_iter_next (words, "u", &word); ++index)
            if (index == (int) state / 32 && (word & (1u << ((int) state % 32))) != 0)
                found = true;
        g_variant_iter_free (words);
        g_variant_unref (reply);
    }
    return found;
}

std::vector<ObjectRef> childrenOf (GDBusConnection* bus, const ObjectRef& object)
{
    std::vector<ObjectRef> children;
    if (auto* reply = call (bus, object, accessibleInterface, "GetChildren", nullptr, "(a(so))"))
    {
        GVariantIter* iterator = nullptr;
        g_variant_get (reply, "(a(so))", &iterator);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        // The borrowed strings live only as long as the reply, so each is copied into an ObjectRef
        // before the reply is released.
        while (g_variant_iter_next (iterator, "(&s&o)", &name, &path))
            children.push_back ({ name, path });
        g_variant_iter_free (iterator);
        g_variant_unref (reply);
    }
    return children;
}

std::string textOf (GDBusConnection* bus, const ObjectRef& object)
{
    gint32 count = 0;
    // The length is read first because GetText takes a character range; when the length cannot be
    // read, the range asked for is 0 to 0.
    if (auto* value = property (bus, object, "org.a11y.atspi.Text", "CharacterCount"))
    {
        if (g_variant_is_of_type (value, G_VARIANT_TYPE_INT32))
            count = g_variant_get_int32 (value);
        g_variant_unref (value);
    }

    std::string text;
    if (auto* reply = call (bus, object, "org.a11y.atspi.Text", "GetText", g_variant_new ("(ii)", 0, count), "(s)"))
    {
        const gchar* value = nullptr;
        g_variant_get (reply, "(&s)", &value);
        text = value != nullptr ? value : "";
        g_variant_unref (reply);
    }
    return text;
}

// The selected option of a select box: a menu item marked selected below it.
std::string selectedOptionBelow (GDBusConnection* bus, const ObjectRef& object, int depth)
{
    if (depth > maximumDepth)
        return {};
    // The search is depth first: a menu item is not searched below, other children are, and the
    // first selected item met wins; when there is none, the name is empty.
    for (const auto& child : childrenOf (bus, object))
    {
        if (roleOf (bus, child) == ATSPI_ROLE_MENU_ITEM)
        {
            if (hasState (bus, child, ATSPI_STATE_SELECTED))
                return nameOf (bus, child);
        }
        else if (auto found = selectedOptionBelow (bus, child, depth + 1); ! found.empty())
        {
            return found;
        }
    }
    return {};
}

void collect (GDBusConnection* bus, const ObjectRef& object, int depth, bool inPage, AccessibleTree::Page& page)
{
    if (depth > maximumDepth)
        return;

    const auto role = roleOf (bus, object);
    // Once a web document has been passed, every object beneath it counts as page content;
    // controls outside a page are ignored.
    inPage = inPage || role == ATSPI_ROLE_DOCUMENT_WEB;

    // A combo box's subtree is left to selectedOptionBelow and not walked further, so its menu
    // items are never taken as controls; boxes without a name are skipped.
    if (inPage && role == ATSPI_ROLE_COMBO_BOX)
    {
        if (const auto name = nameOf (bus, object); ! name.empty())
            page.selected[name] = selectedOptionBelow (bus, object, depth + 1);
        return;
    }

    // Entries are recorded and still walked into, so named entries nested below them are read too.
    if (inPage && role == ATSPI_ROLE_ENTRY)
        if (const auto name = nameOf (bus, object); ! name.empty())
            page.fields[name] = textOf (bus, object);

    for (const auto& child : childrenOf (bus, object))
        collect (bus, child, depth + 1, inPage, page);
}

// The roots of the web pages on the bus: the objects of a web engine's process
// whose parent lies in another process (the view that embeds the page). Each
// process lists the objects it has made in its cache.
std::vector<ObjectRef> pageRoots (GDBusConnection* bus)
{
    std::vector<ObjectRef> roots;
    auto* names = call (bus, { "org.freedesktop.DBus", "/org/freedesktop/DBus" }, "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
    if (names == nullptr)
        return roots;

    GVariantIter* iterator = nullptr;
    g_variant_get (names, "(as)", &iterator);
    const gchar* name = nullptr;
    while (g_variant_iter_next (iterator, "&s", &name))
    {
        // Only unique connection names (those starting with ':') are asked, so each process is
        // visited once and not again under a well-known name.
        if (name[0] != ':')
            continue;

        // A process with no cache object, or one that replies with another type, gives a null
        // reply and is passed over.
        auto* items = call (bus, { name, "/org/a11y/atspi/cache" }, "org.a11y.atspi.Cache", "GetItems", nullptr,
                            "(a((so)(so)(so)iiassusau))");
        if (items == nullptr)
            continue;

        GVariant* list = g_variant_get_child_value (items, 0);
        const auto count = g_variant_n_children (list);
        for (gsize i = 0; i < count; ++i)
        {
            GVariant* item = g_variant_get_child_value (list, i);
            const gchar *objectName = nullptr, *objectPath = nullptr, *parentName = nullptr, *parentPath = nullptr;
            g_variant_get_child (item, 0, "(&s&o)", &objectName, &objectPath);
            // Child 0 of a cache item is the object itself and child 2 is its parent; a parent on
            // another bus name marks the top object of an embedded page.
            g_variant_get_child (item, 2, "(&s&o)", &parentName, &parentPath);
            if (g_str_has_prefix (objectPath, "/org/a11y/webkit/accessible/") && g_strcmp0 (parentName, objectName) != 0)
                roots.push_back ({ objectName, objectPath });
            g_variant_unref (item);
        }
        g_variant_unref (list);
        g_variant_unref (items);
    }
    g_variant_iter_free (iterator);
    g_variant_unref (names);
    return roots;
}

GDBusConnection* connectTo (const std::string& address)
{
    GError* error = nullptr;
    // These flags authenticate and register with the bus, which gives the connection a unique name
    // so it can call named services; the result is null on failure.
    auto* connection = g_dbus_connection_new_for_address_sync (
        address.c_str(),
        static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error (&error);
    return connection;
}
} // namespace

AccessibleTree::AccessibleTree()
{
    // With no session bus in the environment, bus stays null, so isConnected is false and read()
    // gives an empty Page.
    const char* sessionAddress = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (sessionAddress == nullptr)
        return;

    // The session bus starts the accessibility bus on this first request.
    if (auto* session = connectTo (sessionAddress))
    {
        if (auto* reply = call (session, { "org.a11y.Bus", "/org/a11y/bus" }, "org.a11y.Bus", "GetAddress", nullptr, "(s)"))
        {
            const gchar* address = nullptr;
            g_variant_get (reply, "(&s)", &address);
            bus = connectTo (address);
            g_variant_unref (reply);
        }
        // The session connection serves only to learn the address and is closed either way; bus
        // stays null if any step failed.
        g_dbus_connection_close_sync (session, nullptr, nullptr);
        g_object_unref (session);
    }
}

AccessibleTree::~AccessibleTree()
{
    // The accessibility connection made by the constructor is owned here and released once.
    if (bus != nullptr)
    {
        g_dbus_connection_close_sync (static_cast<GDBusConnection*> (bus), nullptr, nullptr);
        g_object_unref (bus);
    }
}

AccessibleTree::Page AccessibleTree::read() const
{
    Page page;
    if (bus == nullptr)
        return page;

    auto* connection = static_cast<GDBusConnection*> (bus);
    // Each page root starts with inPage false, so its own role decides; the results of all pages
    // merge into the one Page.
    for (const auto& root : pageRoots (connection))
        collect (connection, root, 0, false, page);
    return page;
}
} // namespace veltrix::test
