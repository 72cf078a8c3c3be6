#include "platform/gtk/gtk_window_shell.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "platform/gtk/gtk_pet_view.hpp"
#include "platform/repaint_watch.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_platform";
const util::Error kNoWindow("no window");
const util::Error kLoopEnded("the window's event loop is not running");

// A move reaches the window only after the window manager has handled it; until then
// the window still reports its old place. Report the asked-for place for that long, so
// a reader polling every tick does not see the window jump back.
constexpr auto kPendingMoveFor = std::chrono::milliseconds(250);

// How long a compositor gets to draw the screen without the window before it is read, and the
// fixed wait when no repaint can be seen.
constexpr auto kRepaintLimit = std::chrono::milliseconds(100);
constexpr auto kRepaintFallback = std::chrono::milliseconds(40);

// "http://127.0.0.1:8080/" -> "http://127.0.0.1:8080/?layout=panel": the page without its
// own cat, the panel filling the view.
std::string panel_page(const std::string& url) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "layout=panel";
}

// The chat page's program: as asked, else beside this program, else where an install puts it.
std::string find_page_program(const std::string& asked) {
    if (!asked.empty()) return asked;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "ruvo-chat-page";
    const auto dir = self.parent_path();
    for (const auto& candidate :
         {dir / "ruvo-chat-page", dir.parent_path() / "libexec" / "ruvo" / "ruvo-chat-page"}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return (dir / "ruvo-chat-page").string();
}

}  // namespace

struct GtkWindowShell::Impl {
    GtkWindowShell* owner = nullptr;
    // What the page programs' exit watches reach this by: they outlive the window (the program
    // is reaped whenever it ends), so they find it gone once it is.
    std::shared_ptr<Impl*> self_ref = std::make_shared<Impl*>(this);
    ~Impl() { *self_ref = nullptr; }

    // Reaps the page's program when it ends, and tells this window while it exists.
    void watch_page(GPid pid) {
        g_child_watch_add_full(
            G_PRIORITY_DEFAULT, pid, on_page_exit, new std::shared_ptr<Impl*>(self_ref),
            [](gpointer ref) { delete static_cast<std::shared_ptr<Impl*>*>(ref); });
    }
    PetSurface surface = PetSurface::X11Window;
    GtkWidget* window = nullptr;
    // The window shows a part of the canvas (the overlay, at the window's logical size): all
    // of it, except on a cut-down XWayland window, where `shown` is the part (canvas
    // coordinates) and the canvas sits at minus its corner in this fixed container.
    GtkWidget* frame = nullptr;
    GtkWidget* overlay = nullptr;
    cairo_rectangle_int_t shown{0, 0, 0, 0};
    // Layer surface: where it was placed (logical, on the whole desktop), by its margins on
    // the monitor holding that point. The compositor tells a layer surface nothing of its place.
    std::optional<std::pair<int, int>> placed_at;
    GdkMonitor* layer_monitor = nullptr;
    // Layer surface: the chat page is a layer surface of its own process (there is no
    // embedding on Wayland); it runs while this is set.
    bool page_apart = false;
    std::unique_ptr<GtkPetView> pet;
    // The chat page, while it exists: a program of its own drawing into this socket.
    GtkWidget* socket = nullptr;
    GPid page_pid = 0;
    int page_input = -1;  // its commands; closing it ends the program
    std::chrono::steady_clock::time_point page_started;
    std::string page_program;
    int min_width = 0;
    int min_height = 0;
    std::string page_url;  // the page, in its panel-only layout
    std::string user_script;
    int release_after_ms = 0;
    bool panel_open = false;
    guint release_timer = 0;
    // Sees the screen change once the window is left out of it; none where the session's
    // screen cannot be read back that way (the fixed wait stands in).
    std::unique_ptr<RepaintWatch> repaint;
    std::chrono::steady_clock::time_point hidden_since;
    // The size last asked for (logical); the window reports it only once the server has it.
    int width = kPetWindowWidth;
    int height = kPetWindowHeight;
    std::function<void()> on_activate;
    std::optional<std::pair<int, int>> pending_move;  // logical
    std::chrono::steady_clock::time_point pending_since;
    // Where the window is (logical, top-left on the root window), as its last configure event
    // told (GDK has asked the server already). The window has no decorations, so a window
    // manager's frame around it starts where it does.
    std::optional<std::pair<int, int>> configured_at;
    // Pointer input: what the pet asked for, and how many agent actions pass through now.
    bool ignore_pointer = false;
    int passthrough = 0;
    // The top-level window that had the keyboard focus before this one took it.
    Window last_other_focus = None;

    Window own_xid() const {
        GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
        return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : None;
    }

    // Only the cat's box and the open panel take the pointer; while the agent acts (or the pet
    // asks for it) nothing does. Everything else falls through to what lies below at once.
    void apply_input_shape() const {
        if (!window) return;
        cairo_region_t* region = cairo_region_create();
        if (!ignore_pointer && passthrough == 0) {
            if (pet) {
                const PetRect b = pet->box();
                cairo_rectangle_int_t r{static_cast<int>(std::floor(b.x)) - shown.x,
                                        static_cast<int>(std::floor(b.y)) - shown.y,
                                        static_cast<int>(std::ceil(b.width)),
                                        static_cast<int>(std::ceil(b.height))};
                cairo_region_union_rectangle(region, &r);
            }
            if (socket && panel_open && gtk_widget_get_visible(socket)) {
                GtkAllocation a;
                gtk_widget_get_allocation(socket, &a);
                cairo_rectangle_int_t r{a.x, a.y, a.width, a.height};
                cairo_region_union_rectangle(region, &r);
            }
        }
        gtk_widget_input_shape_combine_region(window, region);
        cairo_region_destroy(region);
    }

    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<Impl*>(data)->apply_input_shape();
    }

    // The page's height: the window less the strip the cat stands in.
    static int page_height(int window_height) {
        return std::max(1, window_height - static_cast<int>(kPetAreaHeight));
    }

    // Starts the page's program, drawing into a socket over the strip the cat stands in. Its
    // set-up (with the bridge token) goes through its input, never on a command line.
    void create_page() {
        if (socket || page_apart) return;
        if (surface == PetSurface::LayerShell) {
            create_page_apart();
            return;
        }
        socket = gtk_socket_new();
        gtk_widget_set_halign(socket, GTK_ALIGN_FILL);
        gtk_widget_set_valign(socket, GTK_ALIGN_START);
        gtk_widget_set_size_request(socket, width, page_height(height));
        gtk_widget_set_can_focus(socket, TRUE);
        g_signal_connect(socket, "size-allocate", G_CALLBACK(on_size_allocate), this);
        // The page's program ended: keep the socket; the exit watch decides what follows.
        g_signal_connect(socket, "plug-removed", G_CALLBACK(on_plug_removed), nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), socket);
        gtk_widget_show(socket);
        gtk_widget_realize(socket);

        const std::string program = page_program;
        gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
        GError* error = nullptr;
        GPid pid = 0;
        int input = -1;
        int output = -1;
        if (!g_spawn_async_with_pipes(
                nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES),
                nullptr, nullptr, &pid, &input, &output, nullptr, &error)) {
            util::log_error(kTarget, "could not start the chat page",
                            {{"program", program}, {"error", error ? error->message : ""}});
            if (error) g_error_free(error);
            gtk_widget_destroy(socket);
            socket = nullptr;
            return;
        }
        page_pid = pid;
        page_input = input;
        page_started = std::chrono::steady_clock::now();
        watch_page(pid);
        // The program answers with its plug's window, which the socket then takes in.
        GIOChannel* answer = g_io_channel_unix_new(output);
        g_io_channel_set_close_on_unref(answer, TRUE);
        g_io_add_watch(answer, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                       on_plug_ready, new PlugWait{self_ref, pid});
        g_io_channel_unref(answer);
        const util::Json setup{{"url", page_url}, {"script", user_script}};
        send_page(setup.dump());
        util::log_info(kTarget, "chat page created", {{"pid", std::to_string(pid)}});
    }

    // On a layer surface the page's program shows the page on a layer surface of its own, which
    // this window places over the part of itself the panel takes (place_page).
    void create_page_apart() {
        const std::string program = page_program;
        gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
        GError* error = nullptr;
        GPid pid = 0;
        int input = -1;
        if (!g_spawn_async_with_pipes(
                nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES),
                nullptr, nullptr, &pid, &input, nullptr, nullptr, &error)) {
            util::log_error(kTarget, "could not start the chat page",
                            {{"program", program}, {"error", error ? error->message : ""}});
            if (error) g_error_free(error);
            return;
        }
        page_apart = true;
        page_pid = pid;
        page_input = input;
        page_started = std::chrono::steady_clock::now();
        watch_page(pid);
        const util::Json setup{{"url", page_url}, {"script", user_script}, {"surface", "layer"}};
        send_page(setup.dump());
        util::log_info(kTarget, "chat page created", {{"pid", std::to_string(pid)}});
    }

    // The page's own layer surface over the panel's part of this window: the window less the
    // strip the cat stands in, on the same monitor.
    void place_page() const {
        if (!page_apart || !panel_open) return;
        const auto [x, y] = position();
        GdkDisplay* display = gdk_display_get_default();
        int index = 0;
        GdkRectangle g{0, 0, 0, 0};
        for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
            if (gdk_display_get_monitor(display, i) == layer_monitor) {
                index = i;
                gdk_monitor_get_geometry(layer_monitor, &g);
            }
        }
        send_page("place " + std::to_string(index) + " " + std::to_string(x - g.x) + " " +
                  std::to_string(y - g.y) + " " + std::to_string(width) + " " +
                  std::to_string(page_height(height)));
    }

    // One command line to the page's program; a program that is gone is noticed by its watch.
    void send_page(const std::string& line) const {
        if (page_input < 0) return;
        const std::string out = line + "\n";
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(page_input, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // The page and its processes go: the end of its input ends the program, and the web
    // engine's processes with it. The next opening starts it again from the back end.
    void release_page() {
        if (!socket && !page_apart) return;
        if (page_input >= 0) ::close(page_input);
        page_input = -1;
        page_pid = 0;
        page_apart = false;
        if (socket) gtk_widget_destroy(socket);
        socket = nullptr;
        util::log_info(kTarget, "chat page released");
    }

    static gboolean on_plug_removed(GtkSocket*, gpointer) { return TRUE; }

    struct PlugWait {
        std::shared_ptr<Impl*> self;  // null once the window is gone
        GPid pid;
    };

    // The page's program made its plug: the socket takes it in, if that program is still the
    // page's. One line is all it writes; then (or at its end) the channel closes.
    static gboolean on_plug_ready(GIOChannel* channel, GIOCondition, gpointer data) {
        std::unique_ptr<PlugWait> wait(static_cast<PlugWait*>(data));
        gchar* line = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        const std::string text = line != nullptr ? std::string(line, length) : std::string();
        g_free(line);
        Impl* self = *wait->self;
        if (status != G_IO_STATUS_NORMAL || self == nullptr || self->socket == nullptr ||
            self->page_pid != wait->pid)
            return G_SOURCE_REMOVE;
        char* end = nullptr;
        const unsigned long long plug = std::strtoull(text.c_str(), &end, 10);
        if (end == text.c_str() || plug == 0) {
            util::log_warn(kTarget, "the chat page did not name its window", {{"line", text}});
            return G_SOURCE_REMOVE;
        }
        gtk_socket_add_id(GTK_SOCKET(self->socket), static_cast<Window>(plug));
        return G_SOURCE_REMOVE;
    }

    // The page's program ended. Released: nothing more. Otherwise it failed; while the chat
    // is open it is started again, unless it ended within seconds of its start (then the
    // reason is logged and the next opening tries again).
    static void on_page_exit(GPid pid, gint status, gpointer data) {
        Impl* self = **static_cast<std::shared_ptr<Impl*>*>(data);
        g_spawn_close_pid(pid);
        if (self == nullptr || pid != self->page_pid) return;
        const bool quick =
            std::chrono::steady_clock::now() - self->page_started < std::chrono::seconds(5);
        util::log_warn(kTarget, "the chat page ended by itself",
                       {{"status", std::to_string(status)}});
        self->release_page();
        if (self->panel_open && !quick) self->show_panel(true);
    }

    void cancel_release() {
        if (release_timer != 0) g_source_remove(release_timer);
        release_timer = 0;
    }

    static gboolean on_release_due(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->release_timer = 0;
        if (!self->panel_open) self->release_page();
        return G_SOURCE_REMOVE;
    }

    void show_panel(bool open) {
        panel_open = open;
        if (!window || page_url.empty()) return;
        if (open) {
            cancel_release();
            create_page();
            if (socket) {
                gtk_widget_show(socket);
                gtk_widget_grab_focus(socket);
                send_page("show");
            } else if (page_apart) {
                place_page();
                send_page("show");
            }
        } else if (socket || page_apart) {
            // Hidden, the page renders nothing; it is kept a while for a quick reopening.
            if (socket) gtk_widget_hide(socket);
            send_page("hide");
            cancel_release();
            release_timer = g_timeout_add(static_cast<guint>(std::max(0, release_after_ms)),
                                          on_release_due, this);
        }
        if (pet) pet->set_chat_open(open);
        apply_shown();
        apply_input_shape();
    }

    static Display* xdisplay() {
        GdkDisplay* display = gdk_display_get_default();
        return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display)
                                                      : nullptr;
    }

    // `w` is this window or one inside it (GTK's focus proxy counts as the window).
    bool is_own(Display* dpy, Window w) const {
        const Window own = own_xid();
        while (own != None && w != None && w != PointerRoot) {
            if (w == own) return true;
            Window root = None, parent = None, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root) return false;
            w = parent;
        }
        return false;
    }

    // The window holding the keyboard focus, unless it is this one.
    void remember_other_focus() {
        Display* dpy = xdisplay();
        if (!dpy) return;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus == None || focus == PointerRoot || is_own(dpy, focus)) return;
        last_other_focus = focus;
    }

    // Focuses the remembered window when this one holds the focus and that one is still shown.
    util::Result<void> give_focus_back() {
        Display* dpy = xdisplay();
        if (!dpy) return {};
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        if (!is_own(dpy, focus)) return {};
        if (last_other_focus == None) return util::Error("no other window had the focus before");
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        XWindowAttributes attrs{};
        const bool shown =
            XGetWindowAttributes(dpy, last_other_focus, &attrs) && attrs.map_state == IsViewable;
        if (shown) {
            XSetInputFocus(dpy, last_other_focus, RevertToParent, CurrentTime);
            // A window manager keeps its own idea of the active window: ask it as a pager would.
            Window toplevel = last_other_focus;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = toplevel;
            ev.xclient.message_type = gdk_x11_get_xatom_by_name("_NET_ACTIVE_WINDOW");
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, DefaultRootWindow(dpy), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            XSync(dpy, False);
        }
        const bool failed = gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0;
        if (!shown || failed) return util::Error("the window used before is gone");
        return {};
    }

    // The pointer comes over the window: whatever has the focus now is what the user was using
    // before a click here takes it.
    static gboolean on_enter(GtkWidget*, GdkEventCrossing*, gpointer data) {
        static_cast<Impl*>(data)->remember_other_focus();
        return FALSE;
    }

    // With a window manager, the active window changes on the root; each change away from an
    // other window is remembered.
    static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const XEvent* e = static_cast<XEvent*>(xevent);
        if (e->type == PropertyNotify &&
            e->xproperty.atom == gdk_x11_get_xatom_by_name("_NET_ACTIVE_WINDOW")) {
            Display* dpy = e->xproperty.display;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data_out = nullptr;
            if (XGetWindowProperty(dpy, e->xproperty.window, e->xproperty.atom, 0, 1, False,
                                   XA_WINDOW, &type, &format, &count, &after,
                                   &data_out) == Success &&
                data_out && count == 1) {
                const Window active = *reinterpret_cast<Window*>(data_out);
                if (active != None && active != self->own_xid()) self->last_other_focus = active;
            }
            if (data_out) XFree(data_out);
        }
        return GDK_FILTER_CONTINUE;
    }

    int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }

    // Minimum and maximum size both (w, h): the window takes exactly that size.
    void pin_size(int w, int h) const {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = w;
        hints.min_height = hints.max_height = h;
        gtk_window_set_geometry_hints(
            GTK_WINDOW(window), nullptr, &hints,
            static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
        // Closed through the system: the program ends with its event loop.
        // The window itself is destroyed after the loop, with everything else.
        gtk_main_quit();
        return TRUE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        // GDK has already translated the event to root coordinates.
        static_cast<Impl*>(data)->configured_at = std::pair{event->x, event->y};
        return FALSE;
    }

    // Where the window is: the last configured place, which costs the server nothing (asking
    // GTK costs several round trips to it, thirty times a second for the walking cat); before
    // the first one, asked.
    // The canvas's place, which is the window's own unless the window is cut down.
    std::pair<int, int> position() const {
        if (surface == PetSurface::LayerShell) {
            if (placed_at) return *placed_at;
            GdkRectangle g{0, 0, 0, 0};
            if (layer_monitor) gdk_monitor_get_geometry(layer_monitor, &g);
            return {g.x, g.y};
        }
        int x = 0, y = 0;
        if (configured_at) {
            std::tie(x, y) = *configured_at;
        } else {
            gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        }
        return {x - shown.x, y - shown.y};
    }

    // The canvas's place as last asked while that is on its way, else as it is.
    std::pair<int, int> asked_position() const {
        if (pending_move && std::chrono::steady_clock::now() - pending_since < kPendingMoveFor)
            return *pending_move;
        return position();
    }

    // A layer surface is placed by its margins from the top left corner of its monitor: the
    // one holding the point, which the surface moves to when it is another.
    void place_layer(int x, int y) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* m = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
        if (m != nullptr && m != layer_monitor) {
            gtk_layer_set_monitor(GTK_WINDOW(window), m);
            layer_monitor = m;
        }
        GdkRectangle g{0, 0, 0, 0};
        if (layer_monitor) gdk_monitor_get_geometry(layer_monitor, &g);
        gtk_layer_set_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_LEFT, x - g.x);
        gtk_layer_set_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_TOP, y - g.y);
        placed_at = std::pair{x, y};
        place_page();
    }

    // A layer surface is left out of the screen by unmapping it (its margins stay with it);
    // the compositor has let go of it once the round trip is over, and shows the screen without
    // it from its next frame on.
    bool layer_visible_before = false;
    util::Result<void> leave_out_layer(bool on) {
        if (on) {
            hidden_since = std::chrono::steady_clock::now();
            layer_visible_before = gtk_widget_get_visible(window);
            if (!layer_visible_before) return {};
            gtk_widget_hide(window);
            gdk_display_sync(gdk_display_get_default());
            std::this_thread::sleep_for(kRepaintFallback);
            return {};
        }
        if (layer_visible_before) gtk_widget_show(window);
        layer_visible_before = false;
        gdk_display_flush(gdk_display_get_default());
        return {};
    }

    // A cut-down window shows the cat (with its caption and bubble) and the open panel: from
    // the top left corner of what is drawn to the canvas's bottom right corner, where the cat
    // stands. The canvas keeps its place; the window moves and resizes around the part shown.
    void apply_shown() {
        if (surface != PetSurface::XWaylandShrunk || !window || !frame) return;
        cairo_rectangle_int_t want{0, 0, width, height};
        if (!panel_open && pet) {
            const PetRect drawn = pet->drawn_bounds(width, height);
            const int left = std::clamp(static_cast<int>(std::floor(drawn.x)), 0, width - 1);
            const int top = std::clamp(static_cast<int>(std::floor(drawn.y)), 0, height - 1);
            want = {left, top, width - left, height - top};
        }
        if (want.x == shown.x && want.y == shown.y && want.width == shown.width &&
            want.height == shown.height)
            return;
        const auto canvas = asked_position();
        shown = want;
        gtk_fixed_move(GTK_FIXED(frame), overlay, -shown.x, -shown.y);
        pin_size(shown.width, shown.height);
        gtk_window_resize(GTK_WINDOW(window), shown.width, shown.height);
        gtk_window_move(GTK_WINDOW(window), canvas.first + shown.x, canvas.second + shown.y);
        pending_move = canvas;
        pending_since = std::chrono::steady_clock::now();
    }

    // The monitor showing most of the window, else the one nearest its centre (the rule of
    // gdk_display_get_monitor_at_window), from the configured position: the monitors'
    // geometry is held by GDK, so this asks the server nothing (the GDK call asks twice).
    GdkMonitor* monitor_of_window() const {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !window) return nullptr;
        const auto [x, y] = position();
        GdkRectangle win{x, y, 0, 0};
        gtk_window_get_size(GTK_WINDOW(window), &win.width, &win.height);
        GdkMonitor* best = nullptr;
        int best_area = 0;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle g, overlap;
            gdk_monitor_get_geometry(m, &g);
            if (gdk_rectangle_intersect(&win, &g, &overlap) &&
                overlap.width * overlap.height > best_area) {
                best = m;
                best_area = overlap.width * overlap.height;
            }
        }
        return best ? best
                    : gdk_display_get_monitor_at_point(display, x + win.width / 2,
                                                       y + win.height / 2);
    }

    MonitorInfo describe(GdkMonitor* monitor) const {
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        const int s = gdk_monitor_get_scale_factor(monitor);
        MonitorInfo m;
        const char* model = gdk_monitor_get_model(monitor);
        m.name = model ? model : "";
        m.position = {g.x * s, g.y * s};
        m.size = {g.width * s, g.height * s};
        m.scale_factor = s > 0 ? s : 1;
        return m;
    }

    GdkMonitor* primary() const {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return nullptr;
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        // Displays without a marked primary (a plain X server) list the first one first.
        if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
        return m;
    }
};

GtkWindowShell::GtkWindowShell(std::unique_ptr<RepaintWatch> repaint)
    : GtkWindowShell(choose_pet_surface(probe_pet_surface_facts()), std::move(repaint)) {}

GtkWindowShell::GtkWindowShell(PetSurface surface, std::unique_ptr<RepaintWatch> repaint)
    : surface_(surface), impl_(new Impl) {
    impl_->owner = this;
    impl_->surface = surface;
    impl_->repaint = std::move(repaint);
}

GtkWindowShell::~GtkWindowShell() {
    delete impl_;
}

bool GtkWindowShell::enqueue(std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
        queue_.push_back(std::move(task));
        if (!drain_scheduled_) {
            drain_scheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        // Always a source on the loop: g_main_context_invoke would run the work right here
        // on the calling thread whenever the loop happens not to hold its context.
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<GtkWindowShell*>(self)->drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    return true;
}

void GtkWindowShell::drain() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) {
                drain_scheduled_ = false;
                return;
            }
            batch.swap(queue_);
        }
        for (auto& task : batch) task();
    }
}

template <class T>
util::Result<T> GtkWindowShell::on_ui(std::function<util::Result<T>()> fn) {
    if (std::this_thread::get_id() == ui_thread_) return fn();
    auto task = std::make_shared<std::packaged_task<util::Result<T>()>>(std::move(fn));
    auto result = task->get_future();
    if (!enqueue([task] { (*task)(); })) return kLoopEnded;
    return result.get();
}

void GtkWindowShell::post(std::function<void()> fn) {
    if (std::this_thread::get_id() == ui_thread_) {
        fn();
        return;
    }
    // No loop: nothing may touch GTK, so the work is dropped as a failed window operation.
    (void)enqueue(std::move(fn));
}

bool GtkWindowShell::repeat(int period_ms, std::function<bool()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
    }
    // A timer of the window's own loop: each period costs that loop one wake-up and no other
    // thread wakes at all. Attaching a source is safe from any thread.
    using Repeated = std::function<bool()>;
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max(1, period_ms)));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            return (*static_cast<Repeated*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Repeated(std::move(fn)), [](gpointer data) { delete static_cast<Repeated*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

util::Result<void> GtkWindowShell::run(const WindowConfig& config, std::function<void()> setup) {
    // A layer surface is a Wayland one; otherwise the window is an X11 one (through XWayland in
    // a Wayland session), as the X11 facilities beside it expect.
    const bool layer = surface_ == PetSurface::LayerShell;
    gdk_set_allowed_backends(layer ? "wayland" : "x11");
    if (!gtk_init_check(nullptr, nullptr)) return util::Error("could not open the display");
    if (layer && !gtk_layer_is_supported())
        return util::Error("the compositor does not take layer surfaces");
    ui_thread_ = std::this_thread::get_id();
    {
        std::lock_guard lock(mu_);
        accepting_ = true;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // Sized only by the program: the hints below pin minimum = maximum, so nobody else can
    // resize it. GTK sizes a non-resizable window by its content's natural size instead, and
    // a web view's natural size is the page's laid-out size: grown for the chat, the window
    // would then never shrink again.
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_stick(GTK_WINDOW(window));
    if (layer) {
        // Above every window and panel, placed by margins from the monitor's top left corner
        // (whatever other surfaces reserve), never taking the keyboard.
        gtk_layer_init_for_window(GTK_WINDOW(window));
        gtk_layer_set_namespace(GTK_WINDOW(window), "ruvo-pet");
        gtk_layer_set_layer(GTK_WINDOW(window), GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_anchor(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_anchor(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
        gtk_layer_set_exclusive_zone(GTK_WINDOW(window), -1);
        gtk_layer_set_keyboard_mode(GTK_WINDOW(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        if (GdkDisplay* display = gdk_display_get_default()) {
            impl_->layer_monitor = gdk_display_get_primary_monitor(display);
            if (!impl_->layer_monitor && gdk_display_get_n_monitors(display) > 0)
                impl_->layer_monitor = gdk_display_get_monitor(display, 0);
            if (impl_->layer_monitor)
                gtk_layer_set_monitor(GTK_WINDOW(window), impl_->layer_monitor);
        }
    }
    impl_->min_width = config.min_width;
    impl_->min_height = config.min_height;
    impl_->width = std::max(config.min_width, config.width);
    impl_->height = std::max(config.min_height, config.height);
    impl_->pin_size(impl_->width, impl_->height);

    // Transparent: an RGBA visual where the screen has one, and nothing painted behind the page.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(window, rgba);
    } else {
        util::log_warn(kTarget, "no RGBA visual, the window cannot be transparent");
    }
    gtk_widget_set_app_paintable(window, TRUE);

    // The cat, drawn by the window; the chat page comes over it when the panel first opens.
    // Both lie on a canvas of the window's logical size, which a cut-down window shows a part of.
    GtkWidget* overlay = gtk_overlay_new();
    impl_->overlay = overlay;
    impl_->frame = gtk_fixed_new();
    gtk_widget_set_size_request(overlay, impl_->width, impl_->height);
    impl_->pet = std::make_unique<GtkPetView>();
    impl_->pet->on_activate([this] {
        if (impl_->on_activate) impl_->on_activate();
    });
    gtk_container_add(GTK_CONTAINER(overlay), impl_->pet->widget());
    gtk_fixed_put(GTK_FIXED(impl_->frame), overlay, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), impl_->frame);
    impl_->shown = {0, 0, impl_->width, impl_->height};
    g_signal_connect(overlay, "size-allocate", G_CALLBACK(Impl::on_size_allocate), impl_);

    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::on_delete), impl_);
    g_signal_connect(window, "configure-event", G_CALLBACK(Impl::on_configure), impl_);
    gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(window, "enter-notify-event", G_CALLBACK(Impl::on_enter), impl_);
    GdkWindow* root = layer ? nullptr : gdk_get_default_root_window();
    if (root) {
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                              GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, Impl::on_root_event, impl_);
    }
    impl_->apply_shown();
    gtk_widget_show_all(window);
    window_open_.store(true);

    if (setup) setup();

    bool quit_now = false;
    {
        std::lock_guard lock(mu_);
        quit_now = quit_requested_;
    }
    // The page's address (and how long it is kept) is known once set-up has run.
    impl_->release_after_ms = config.panel_release_after_ms;
    impl_->page_program = find_page_program(config.page_program);
    if (!config.url.empty()) {
        impl_->page_url = panel_page(config.url);
        impl_->user_script = config.user_script;
        // Asked to open during set-up (an approval waiting at start): open now.
        if (impl_->panel_open && !quit_now) impl_->show_panel(true);
    }
    impl_->apply_input_shape();

    if (!quit_now) gtk_main();

    // The loop has ended: refuse new work, then let waiting callers see the window gone.
    {
        std::lock_guard lock(mu_);
        accepting_ = false;
    }
    window_open_.store(false);
    impl_->cancel_release();
    impl_->release_page();
    impl_->window = nullptr;
    if (root) gdk_window_remove_filter(root, Impl::on_root_event, impl_);
    gtk_widget_destroy(window);
    drain();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return {};
}

void GtkWindowShell::quit() {
    std::lock_guard lock(mu_);
    quit_requested_ = true;
    if (!accepting_) return;
    // Runs inside the loop; if the loop has not started yet, the flag above stops it. At the
    // priority of the display's events: a source above them that turns ready while the loop
    // polls keeps GLib from checking the Wayland display's source in that iteration, which
    // then still holds its read of the display when gtk_main flushes it on the way out, and
    // that flush waits for the read for ever.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

util::Result<PhysicalPoint> GtkWindowShell::outer_position() {
    return on_ui<PhysicalPoint>([this]() -> util::Result<PhysicalPoint> {
        if (!impl_->window) return kNoWindow;
        auto [x, y] = impl_->position();
        if (auto& p = impl_->pending_move) {
            const bool arrived = p->first == x && p->second == y;
            if (!arrived &&
                std::chrono::steady_clock::now() - impl_->pending_since < kPendingMoveFor) {
                x = p->first;
                y = p->second;
            } else {
                p.reset();
            }
        }
        const int s = impl_->scale();
        return PhysicalPoint{x * s, y * s};
    });
}

util::Result<PhysicalSize> GtkWindowShell::outer_size() {
    return on_ui<PhysicalSize>([this]() -> util::Result<PhysicalSize> {
        if (!impl_->window) return kNoWindow;
        int w = impl_->width, h = impl_->height;
        // A cut-down window is the canvas as far as its callers know.
        if (impl_->surface != PetSurface::XWaylandShrunk)
            gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
        const int s = impl_->scale();
        return PhysicalSize{w * s, h * s};
    });
}

util::Result<void> GtkWindowShell::set_position(double logical_x, double logical_y) {
    if (!std::isfinite(logical_x) || !std::isfinite(logical_y))
        return util::Error("position is not a number");
    return on_ui<void>([this, logical_x, logical_y]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        const int x = static_cast<int>(std::lround(logical_x));
        const int y = static_cast<int>(std::lround(logical_y));
        // A cat standing still asks for the place it has (or is already on its way to) on
        // every tick: nothing to ask the server.
        const std::pair<int, int> to{x, y};
        if (impl_->surface == PetSurface::LayerShell) {
            if (impl_->placed_at != to) impl_->place_layer(x, y);
            return {};
        }
        if (impl_->pending_move ? *impl_->pending_move == to : impl_->position() == to) return {};
        gtk_window_move(GTK_WINDOW(impl_->window), x + impl_->shown.x, y + impl_->shown.y);
        impl_->pending_move = std::pair{x, y};
        impl_->pending_since = std::chrono::steady_clock::now();
        return {};
    });
}

util::Result<void> GtkWindowShell::set_size(double logical_width, double logical_height) {
    if (!std::isfinite(logical_width) || !std::isfinite(logical_height))
        return util::Error("size is not a number");
    return on_ui<void>([this, logical_width, logical_height]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        // Never below the window's minimum size.
        const int w = std::max(impl_->min_width, static_cast<int>(std::lround(logical_width)));
        const int h = std::max(impl_->min_height, static_cast<int>(std::lround(logical_height)));
        impl_->width = w;
        impl_->height = h;
        if (impl_->socket) gtk_widget_set_size_request(impl_->socket, w, Impl::page_height(h));
        gtk_widget_set_size_request(impl_->overlay, w, h);
        if (impl_->surface == PetSurface::XWaylandShrunk) {
            impl_->apply_shown();
            return {};
        }
        impl_->shown = {0, 0, w, h};
        impl_->pin_size(w, h);
        gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
        impl_->place_page();
        return {};
    });
}

util::Result<void> GtkWindowShell::show() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        gtk_widget_show(impl_->window);
        return {};
    });
}

util::Result<void> GtkWindowShell::hide() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        gtk_widget_hide(impl_->window);
        return {};
    });
}

util::Result<void> GtkWindowShell::focus() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        gtk_window_present(GTK_WINDOW(impl_->window));
        return {};
    });
}

util::Result<void> GtkWindowShell::set_always_on_top(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        gtk_window_set_keep_above(GTK_WINDOW(impl_->window), on ? TRUE : FALSE);
        return {};
    });
}

util::Result<void> GtkWindowShell::set_ignore_mouse_events(bool ignore) {
    return on_ui<void>([this, ignore]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        impl_->ignore_pointer = ignore;
        impl_->apply_input_shape();
        return {};
    });
}

util::Result<void> GtkWindowShell::set_pointer_passthrough(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        impl_->passthrough = std::max(0, impl_->passthrough + (on ? 1 : -1));
        impl_->apply_input_shape();
        // The new shape must be on the server before the synthetic event that relies on it.
        gdk_display_sync(gdk_display_get_default());
        return {};
    });
}

util::Result<void> GtkWindowShell::set_hidden_from_capture(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        if (impl_->surface == PetSurface::LayerShell) return impl_->leave_out_layer(on);
        if (!on) {
            gtk_widget_set_opacity(impl_->window, 1.0);
            if (GdkWindow* gdk = gtk_widget_get_window(impl_->window))
                gdk_window_set_opacity(gdk, 1.0);
            gdk_display_sync(gdk_display_get_default());
            util::log_debug(
                kTarget, "left out of the screen",
                {{"ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - impl_->hidden_since)
                                           .count())}});
            return {};
        }
        impl_->hidden_since = std::chrono::steady_clock::now();
        // Without a compositor the window's opacity changes nothing on screen: no wait.
        const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(impl_->window));
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        RepaintWatch* repaint = composited ? impl_->repaint.get() : nullptr;
        if (repaint && gdk) {
            int x = 0, y = 0;
            gdk_window_get_origin(gdk, &x, &y);
            const int s = impl_->scale();
            repaint->arm({x * s, y * s, impl_->width * s, impl_->height * s});
        }
        // Opacity keeps the window mapped, placed and focused as it was; the compositor stops
        // drawing it. (Unmapping would make the window manager place it anew.)
        gtk_widget_set_opacity(impl_->window, 0.0);
        // At once, not at the toolkit's next frame: this thread waits for the screen below.
        if (gdk) gdk_window_set_opacity(gdk, 0.0);
        gdk_display_sync(gdk_display_get_default());
        // The screen is read as soon as the compositor has drawn it without the window, or
        // after a fixed while when no change could be seen.
        if (composited && !(repaint && gdk && repaint->wait_for_change(kRepaintLimit)))
            std::this_thread::sleep_for(kRepaintFallback);
        return {};
    });
}

util::Result<void> GtkWindowShell::yield_focus() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->window) return kNoWindow;
        return impl_->give_focus_back();
    });
}

util::Result<MonitorInfo> GtkWindowShell::current_monitor() {
    return on_ui<MonitorInfo>([this]() -> util::Result<MonitorInfo> {
        if (!impl_->window) return kNoWindow;
        if (!gtk_widget_get_window(impl_->window) || !gdk_display_get_default())
            return util::Error("the window is not on a display");
        GdkMonitor* m = impl_->monitor_of_window();
        if (!m) return util::Error("no monitor shows the window");
        return impl_->describe(m);
    });
}

util::Result<MonitorInfo> GtkWindowShell::primary_monitor() {
    return on_ui<MonitorInfo>([this]() -> util::Result<MonitorInfo> {
        GdkMonitor* m = impl_->primary();
        if (!m) return util::Error("no monitor");
        return impl_->describe(m);
    });
}

util::Result<PhysicalPoint> GtkWindowShell::cursor_position() {
    return on_ui<PhysicalPoint>([this]() -> util::Result<PhysicalPoint> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return util::Error("no display");
        // A Wayland client learns where the pointer is only over its own surfaces.
        if (!GDK_IS_X11_DISPLAY(display))
            return util::Error("the pointer's place is not told to a Wayland window");
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return util::Error("no pointer");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int s = impl_->scale();
        return PhysicalPoint{x * s, y * s};
    });
}

void GtkWindowShell::show_pet_look(const std::string& state, const std::string& facing) {
    post([this, state, facing] {
        if (impl_->pet) impl_->pet->set_look(state, facing);
        // Once a tick: the bubble and the caption come and go on the view's own timers.
        impl_->apply_shown();
    });
}

void GtkWindowShell::set_pet_caption(const std::string& text) {
    post([this, text] {
        if (impl_->pet) impl_->pet->set_caption(text);
        impl_->apply_shown();
    });
}

void GtkWindowShell::set_chat_panel(bool open) {
    post([this, open] { impl_->show_panel(open); });
}

void GtkWindowShell::on_pet_activate(std::function<void()> handler) {
    post([this, handler = std::move(handler)]() mutable {
        impl_->on_activate = std::move(handler);
    });
}

bool GtkWindowShell::has_chat_page() {
    auto exists = on_ui<bool>(
        [this]() -> util::Result<bool> { return impl_->socket != nullptr || impl_->page_apart; });
    return exists && *exists;
}

NativeWindow GtkWindowShell::native_id() {
    auto id = on_ui<NativeWindow>([this]() -> util::Result<NativeWindow> {
        if (!impl_->window) return kNoWindow;
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return util::Error("not an X11 window");
        return NativeWindow{static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk))};
    });
    return id ? *id : NativeWindow{};
}

}  // namespace ruvo::platform
