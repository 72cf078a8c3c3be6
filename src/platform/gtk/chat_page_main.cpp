// ruvo-chat-page: the chat page in a process of its own, drawn inside the pet window (XEmbed),
// or, when the pet is a Wayland layer surface, on a layer surface of its own that the pet
// window places over itself.
// The program starts it when the chat first opens and ends it when the page is released; with
// it go the web engine's processes and everything the engine loaded (its libraries, the
// software renderer), so the pet's own process never carries them.
//
// Input, on stdin: first one line of JSON, {"url": <the page>, "script": <run in the page before
// its own scripts>, "surface": "layer" for a layer surface}; then one command a line: "show",
// "hide", or on a layer surface "place <monitor> <x> <y> <width> <height>" (logical pixels from
// the monitor's top left corner; the monitor by its number in the display's list). The end of
// the input (the program released the page, or ended) ends this one. The script carries the
// bridge's token: it never goes on a command line. Output, on stdout, for XEmbed only: one
// line, the X window id of the plug for the pet window's socket to take in.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/posix/proc_stat.hpp"

namespace {

struct Page {
    GtkWidget* plug = nullptr;  // the plug, or the layer surface's window
    bool layer = false;
    bool placed = false;  // a layer surface shows only once it has its place
    WebKitWebView* view = nullptr;
    std::string url;     // the one address the view may show
    std::string origin;  // its scheme, host and port
    guint pause_timer = 0;
};

// The web engine's page processes (children of this one). While the chat is hidden they are
// stopped outright: a hidden page still ran timers, and a stopped process costs nothing. The
// engine's network process keeps running, so the page's event stream is still read (and ends
// on its own if it is not); the engine holds what reaches a stopped page until it runs again.
// This program leads a process group of its own, so that should it die while they are
// stopped, the kernel wakes them with a hang-up (an orphaned group) and they end.
void signal_page_processes(int sig) {
    const pid_t self = ::getpid();
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (dir == nullptr) return;
    while (const gchar* name = g_dir_read_name(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(name));
        if (pid <= 0) continue;
        const auto process = ruvo::platform::read_proc_stat(pid);
        if (process && process->parent == self && process->name.rfind("WebKitWebProces", 0) == 0)
            ::kill(pid, sig);
    }
    g_dir_close(dir);
}

gboolean on_pause_due(gpointer data) {
    auto* page = static_cast<Page*>(data);
    page->pause_timer = 0;
    signal_page_processes(SIGSTOP);
    return G_SOURCE_REMOVE;
}

void say(const std::string& what) {
    std::fprintf(stderr, "ruvo-chat-page: %s\n", what.c_str());
}

// Scheme, host and port of an http(s) address ("http://127.0.0.1:8080"), or empty.
std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path = url.find('/', scheme_end + 3);
    return url.substr(0, path);
}

// "http://127.0.0.1:8080/x" -> "http://127.0.0.1/*", the form of a user-script allow list.
std::string host_pattern(const std::string& url) {
    std::string origin = origin_of(url);
    auto host_start = origin.find("://");
    if (host_start == std::string::npos) return origin + "/*";
    auto colon = origin.find(':', host_start + 3);
    if (colon != std::string::npos) origin.erase(colon);
    return origin + "/*";
}

bool is_web_link(const std::string& uri) {
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// The view only ever shows the program's own page (the bridge token is handed to it): every
// other navigation is refused. A link the user clicked to an http(s) address of another site
// opens in the user's browser; anything else does nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(nav);
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw ? raw : "";
    const std::string without_fragment = uri.substr(0, uri.find('#'));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && without_fragment == page->url)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    const bool clicked =
        webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        webkit_navigation_action_is_user_gesture(nav);
    if (clicked && is_web_link(uri) && origin_of(uri) != page->origin) {
        GError* error = nullptr;
        if (!gtk_show_uri_on_window(GTK_WINDOW(page->plug), uri.c_str(), GDK_CURRENT_TIME,
                                    &error)) {
            say("could not open " + uri + " in a browser: " + (error ? error->message : ""));
            if (error) g_error_free(error);
        }
        return TRUE;
    }
    say("navigation away from the page refused: " + uri);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
    say("page process ended (reason " + std::to_string(static_cast<int>(reason)) + "), reloading");
    webkit_web_view_reload(view);
}

WebKitWebView* make_view(const std::string& url, const std::string& script) {
    // One small page from our own loopback server: nothing to gain from memory caches (the
    // document-viewer model keeps none) or from the engine's media, WebGL, storage and
    // navigation-cache machinery, which the page never uses.
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
        "enable-media-stream", FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE,
        "enable-webrtc", FALSE, "enable-page-cache", FALSE, "enable-html5-database", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!script.empty()) {
        // Only the program's own page gets the script: it carries the bridge token. Patterns
        // match scheme and host only (no port); navigation is held to the exact page by the
        // policy handler.
        const std::string allow = host_pattern(url);
        const char* allow_list[] = {allow.c_str(), nullptr};
        WebKitUserScript* s = webkit_user_script_new(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    }
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                     settings, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_object_unref(context);  // held by the view
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    return view;
}

// "<monitor> <x> <y> <width> <height>": the layer surface's monitor, margins and size.
void place(Page& page, const std::string& args) {
    std::istringstream in(args);
    int monitor = 0, x = 0, y = 0, width = 0, height = 0;
    if (!(in >> monitor >> x >> y >> width >> height) || width <= 0 || height <= 0) {
        say("bad place: " + args);
        return;
    }
    auto* window = GTK_WINDOW(page.plug);
    GdkDisplay* display = gdk_display_get_default();
    if (display && monitor >= 0 && monitor < gdk_display_get_n_monitors(display))
        gtk_layer_set_monitor(window, gdk_display_get_monitor(display, monitor));
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y);
    gtk_widget_set_size_request(GTK_WIDGET(page.view), width, height);
    gtk_window_resize(window, width, height);
    page.placed = true;
    if (gtk_widget_get_visible(GTK_WIDGET(page.view))) gtk_widget_show(page.plug);
}

// The page's layer surface: over the pet's, taking the keyboard when the user clicks into it
// (where the compositor can hand it out so), else while it is shown.
GtkWidget* make_layer_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* w = GTK_WINDOW(window);
    gtk_window_set_title(w, "RUVO chat");
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "ruvo-chat");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_exclusive_zone(w, -1);
    gtk_layer_set_keyboard_mode(w, gtk_layer_get_protocol_version() >= 4
                                       ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                       : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    // Nothing behind the page: the desktop shows through where the page paints nothing.
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_paint(cr);
                         cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                         return FALSE;
                     }),
                     nullptr);
    return window;
}

// Commands from the program; the end of the input ends this program.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* page = static_cast<Page*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        g_free(line);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string command(line, length);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    // Hidden, the view renders nothing and the page's timers slow down.
    if (command == "show") {
        if (page->pause_timer != 0) g_source_remove(page->pause_timer);
        page->pause_timer = 0;
        signal_page_processes(SIGCONT);
        gtk_widget_show(GTK_WIDGET(page->view));
        if (page->layer && page->placed) gtk_widget_show(page->plug);
        gtk_widget_grab_focus(GTK_WIDGET(page->view));
    } else if (command == "hide") {
        gtk_widget_hide(GTK_WIDGET(page->view));
        if (page->layer) gtk_widget_hide(page->plug);
        // Stopped once the page has taken in that it is hidden.
        if (page->pause_timer == 0) page->pause_timer = g_timeout_add(1000, on_pause_due, page);
    } else if (page->layer && command.rfind("place ", 0) == 0) {
        place(*page, command.substr(6));
    } else {
        say("unknown command: " + command);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    (void)::setpgid(0, 0);
    // The page is a few panels of text: WebKit paints it with Skia on the CPU instead of
    // through OpenGL, which on a machine without a usable GPU is a software rasteriser
    // compiling shaders; and without its compositing mode. The page processes inherit these;
    // ones set by the user are kept.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    // Byte by byte, so that nothing after the first line is taken from the descriptor the
    // loop reads the commands from.
    std::string first;
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') first.push_back(c);
    if (first.empty()) {
        say("no page to show (expected a line of JSON on the input)");
        return 2;
    }
    Page page;
    std::string script;
    try {
        const auto config = nlohmann::json::parse(first);
        page.url = config.at("url").get<std::string>();
        script = config.value("script", "");
        page.layer = config.value("surface", "") == "layer";
    } catch (const std::exception& e) {
        say(std::string("bad set-up line: ") + e.what());
        return 2;
    }
    page.origin = origin_of(page.url);
    gdk_set_allowed_backends(page.layer ? "wayland" : "x11");
    if (!gtk_init_check(&argc, &argv)) {
        say("could not open the display");
        return 1;
    }
    if (page.layer && !gtk_layer_is_supported()) {
        say("the compositor does not take layer surfaces");
        return 1;
    }

    // Drawn with alpha into the pet window, which has an RGBA visual too: the visual is set
    // before the plug makes its window.
    page.plug = page.layer ? make_layer_window() : gtk_plug_new(0);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(page.plug)))
        gtk_widget_set_visual(page.plug, rgba);
    gtk_widget_set_app_paintable(page.plug, TRUE);
    // The plug's window is made here, unshown, and the pet window takes it in by its id (the
    // one line this program writes on its output). Made under the socket instead, the pet
    // window could read the window before it carries its accessibility address, and the
    // page would be missing from the accessibility tree for good.
    if (!page.layer) {
        gtk_widget_realize(page.plug);
        std::printf("%lu\n", static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(page.plug))));
        std::fflush(stdout);
    }
    // Nothing else goes to the pet window on that channel, the web engine's processes included.
    (void)::dup2(2, 1);
    // Shown once taken in: shown before, it would be a window of its own on the desktop.
    if (!page.layer)
        g_signal_connect(page.plug, "embedded",
                         G_CALLBACK(+[](GtkWidget* plug, gpointer) { gtk_widget_show(plug); }),
                         nullptr);
    // The pet window gone (the program ended without closing the input): so does the page.
    g_signal_connect(page.plug, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    page.view = make_view(page.url, script);
    g_signal_connect(page.view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
    g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(page.plug), GTK_WIDGET(page.view));
    gtk_widget_show(GTK_WIDGET(page.view));
    webkit_web_view_load_uri(page.view, page.url.c_str());

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                   &page);
    gtk_main();
    // Stopped page processes could not see this program end.
    signal_page_processes(SIGCONT);
    g_io_channel_unref(input);
    return 0;
}
