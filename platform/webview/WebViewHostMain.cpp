// The web view host program: GTK 3 and WebKitGTK in a GtkPlug, whose window the
// embedding process shows inside its own (XEmbed). It talks to that process over
// one stream socket, its descriptor 3, with the messages of WebViewMessage.h.
//
//     <program> <embedder's process id> [user agent]
//
// It ends when the embedder is gone: at the end of the socket's stream (the
// embedder closed it or died), and, as a second guard, on the parent-death
// signal. Its WebKit processes end with it.

#include "platform/webview/WebViewMessage.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace
{
constexpr int channel = 3;
constexpr const char* webViewExtensionsFolder = VELTRIX_WEB_VIEW_EXTENSIONS_FOLDER;

struct Host
{
    pid_t embedder = 0;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebViewMessageReader reader;
    std::string pageAddress;   // the address last asked to load
    std::map<std::int64_t, WebKitPolicyDecision*> heldDecisions;
    std::int64_t nextDecision = 1;
    bool ending = false;
};

void end (Host& host)
{
    if (! host.ending)
    {
        host.ending = true;

        if (gtk_main_level() > 0)
            gtk_main_quit();
    }
}

void send (Host& host, const nlohmann::json& report)
{
    if (! sendWebViewLine (channel, encodeWebViewMessage (report)))
        end (host);
}

std::string text (const nlohmann::json& message, const char* key)
{
    const auto found = message.find (key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int number (const nlohmann::json& message, const char* key)
{
    const auto found = message.find (key);
    return found != message.end() && found->is_number_integer() ? found->get<int>() : 0;
}

void decide (Host& host, const nlohmann::json& message)
{
    const auto id = message.find ("id");
    const auto allow = message.find ("allow");

    if (id == message.end() || ! id->is_number_integer())
        return;

    const auto held = host.heldDecisions.find (id->get<std::int64_t>());

    if (held == host.heldDecisions.end())
        return;

    if (allow != message.end() && allow->is_boolean() && allow->get<bool>())
        webkit_policy_decision_use (held->second);
    else
        webkit_policy_decision_ignore (held->second);

    g_object_unref (held->second);
    host.heldDecisions.erase (held);
}

void handle (Host& host, const nlohmann::json& message)
{
    if (host.view == nullptr)
        return;

    const auto command = text (message, "command");

    if (command == "load")
    {
        const auto url = text (message, "url");
        if (! url.empty())
        {
            host.pageAddress = url;
            webkit_web_view_load_uri (host.view, url.c_str());
        }
    }
    else if (command == "size")
    {
        const auto width = number (message, "width"), height = number (message, "height");
        if (width > 0 && height > 0 && width <= 32768 && height <= 32768)
            gtk_window_resize (GTK_WINDOW (host.plug), width, height);
    }
    else if (command == "focus")
    {
        gtk_widget_grab_focus (GTK_WIDGET (host.view));
    }
    else if (command == "decision") decide (host, message);
    else if (command == "back")     webkit_web_view_go_back (host.view);
    else if (command == "forward")  webkit_web_view_go_forward (host.view);
    else if (command == "reload")   webkit_web_view_reload (host.view);
    else if (command == "stop")     webkit_web_view_stop_loading (host.view);
}

// The embedder's messages. The loop waits in poll() until the socket has data;
// one read takes what is there.
gboolean channelReady (gint, GIOCondition, gpointer user)
{
    auto& host = *static_cast<Host*> (user);
    char buffer[65536];
    ssize_t got = -1;

    do
        got = ::read (channel, buffer, sizeof (buffer));
    while (got < 0 && errno == EINTR);

    if (got <= 0 || ! host.reader.append (buffer, (std::size_t) got, [&] (const nlohmann::json& m) { handle (host, m); }))
    {
        end (host);
        return G_SOURCE_REMOVE;
    }

    return G_SOURCE_CONTINUE;
}

// The parent-death signal also comes when the thread that started this program
// ends while the embedder lives on; only a changed parent means the embedder is gone.
gboolean terminationRequested (gpointer user)
{
    auto& host = *static_cast<Host*> (user);

    if (getppid() != host.embedder)
        end (host);

    return G_SOURCE_CONTINUE;
}

std::string addressOf (WebKitNavigationAction* action)
{
    const auto* address = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    return address != nullptr ? address : "";
}

gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user)
{
    auto& host = *static_cast<Host*> (user);

    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            const auto id = host.nextDecision++;
            host.heldDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
            send (host, { { "report", "navigation" }, { "id", id }, { "url", addressOf (action) } });
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            webkit_policy_decision_ignore (decision);
            send (host, { { "report", "newWindow" }, { "url", addressOf (action) } });
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        default:
            return FALSE;
    }
}

void loadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer user)
{
    if (event == WEBKIT_LOAD_FINISHED)
    {
        const auto* address = webkit_web_view_get_uri (view);
        send (*static_cast<Host*> (user), { { "report", "loaded" }, { "url", address != nullptr ? address : "" } });
    }
}

gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer user)
{
    send (*static_cast<Host*> (user), { { "report", "loadFailed" },
                                        { "error", error != nullptr && error->message != nullptr ? error->message : "unknown error" } });
    return TRUE;   // no error page of WebKit's own
}

// GTK destroys a plug whose embedder let go of it (or went away): without a
// view this program has nothing left to do.
void plugDestroyed (GtkWidget*, gpointer user)
{
    auto& host = *static_cast<Host*> (user);
    host.plug = nullptr;
    host.view = nullptr;
    end (host);
}

void closeRequested (WebKitWebView*, gpointer user)
{
    send (*static_cast<Host*> (user), { { "report", "closeRequest" } });
}

// A web process about to start learns the address it is likely started for:
// the extension reads a page bridge's long texts while WebKit starts the page.
void initializeWebExtensions (WebKitWebContext* context, gpointer user)
{
    const auto& host = *static_cast<const Host*> (user);
    webkit_web_context_set_web_extensions_initialization_user_data (context, g_variant_new_string (host.pageAddress.c_str()));
}

// The folder of web process extensions beside this program, or empty.
std::string extensionsFolder()
{
    std::string folder;

    if (auto* program = g_file_read_link ("/proc/self/exe", nullptr))
    {
        auto* directory = g_path_get_dirname (program);
        auto* candidate = g_build_filename (directory, webViewExtensionsFolder, nullptr);

        if (g_file_test (candidate, G_FILE_TEST_IS_DIR))
            folder = candidate;

        g_free (candidate);
        g_free (directory);
        g_free (program);
    }

    return folder;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <embedder's process id> [user agent] (socket on descriptor 3)\n", argv[0]);
        return 2;
    }

    Host host;
    host.embedder = (pid_t) std::atol (argv[1]);

    prctl (PR_SET_PDEATHSIG, SIGTERM);

    // The embedder may have gone before the signal was asked for.
    if (getppid() != host.embedder || fcntl (channel, F_GETFD) < 0)
        return 1;

    // Nothing this program starts (WebKit's processes) holds the socket: the
    // embedder sees its end as soon as this program has gone.
    fcntl (channel, F_SETFD, FD_CLOEXEC);

    // WebKitGTK embedded in an X window must use X.
    gdk_set_allowed_backends ("x11");

    // The page is drawn without the GPU (see the settings below), so WebKit's
    // DMA-BUF renderer has nothing to do; setting it up probes the GPU and costs
    // about 200 ms of every start. A value the user set is kept.
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    if (! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }

    // When the embedder goes first (its host crashed or was killed), requests
    // on its window fail with BadWindow until this program hears of it. GDK's
    // own handler ends the program on any X error; report others and go on.
    XSetErrorHandler ([] (Display*, XErrorEvent* error)
    {
        if (error->error_code != BadWindow)
            std::fprintf (stderr, "X error %d (request %d)\n", (int) error->error_code, (int) error->request_code);
        return 0;
    });

    g_unix_signal_add (SIGTERM, terminationRequested, &host);

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (argc >= 3 && argv[2][0] != '\0')
        webkit_settings_set_user_agent (settings, argv[2]);

    // Nothing the page loads outlives this program: an ephemeral context keeps
    // its cache, cookies and storage in memory only (by default WebKit writes
    // them under the user's cache and data folders, readable by others, with
    // every address loaded, the bridge's secret one included), and the memory
    // cache is the smallest model.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The extension beside this program brings a page bridge's long
    // initialisation texts into the page (WebViewExtensionMain.cpp).
    if (const auto extensions = extensionsFolder(); ! extensions.empty())
    {
        webkit_web_context_set_web_extensions_directory (context, extensions.c_str());
        g_signal_connect (context, "initialize-web-extensions", G_CALLBACK (initializeWebExtensions), &host);
    }

    host.plug = gtk_plug_new (0);
    host.view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_context (context));
    webkit_web_view_set_settings (host.view, settings);
    g_object_unref (settings);
    gtk_container_add (GTK_CONTAINER (host.plug), GTK_WIDGET (host.view));

    g_signal_connect (host.view, "decide-policy", G_CALLBACK (decidePolicy), &host);
    g_signal_connect (host.view, "load-changed", G_CALLBACK (loadChanged), &host);
    g_signal_connect (host.view, "load-failed", G_CALLBACK (loadFailed), &host);
    g_signal_connect (host.view, "close", G_CALLBACK (closeRequested), &host);
    g_signal_connect (host.plug, "destroy", G_CALLBACK (plugDestroyed), &host);

    gtk_widget_show_all (host.plug);
    send (host, { { "report", "plug" }, { "window", (std::uint64_t) gtk_plug_get_id (GTK_PLUG (host.plug)) } });

    g_unix_fd_add (channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), channelReady, &host);

    if (! host.ending)
        gtk_main();

    // Taking the view down ends its web process; the network process ends once
    // this process has gone.
    for (auto& held : host.heldDecisions)
    {
        webkit_policy_decision_ignore (held.second);
        g_object_unref (held.second);
    }

    if (host.plug != nullptr)
        gtk_widget_destroy (host.plug);

    g_object_unref (context);
    close (channel);
    return 0;
}
