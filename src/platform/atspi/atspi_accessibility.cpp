#include "platform/atspi/atspi_accessibility.hpp"

// The protocol's role and state numbers only; the library itself is not used (see the header).
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atspi/atspi_placement.hpp"
#include "platform/posix/proc_stat.hpp"

namespace ruvo::platform {
namespace {

// A walk stops here even inside the depth limit: huge lists must not stall the agent.
constexpr int kMaxVisited = 10'000;
// Per call: a hung application must not stall the agent or the focus watcher for long.
constexpr int kCallTimeoutMs = 1'000;
// Of a text's contents, read where it has no name: more than a listing shows of a text.
constexpr int kTextChars = 240;
// Of what an editable field holds: enough to tell whether typed text arrived.
constexpr int kValueChars = 4'000;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kApplicationPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v != nullptr) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One object on the bus: the application's bus name and the object's path.
struct Ref {
    std::string bus;
    std::string path;
    bool operator==(const Ref&) const = default;
};

std::string take_error(GError*& err, const char* fallback) {
    std::string msg = err != nullptr && err->message != nullptr ? err->message : fallback;
    g_clear_error(&err);
    return msg;
}

UiRole map_role(std::uint32_t role, bool editable) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON_MENU:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return UiRole::Button;
        case ATSPI_ROLE_CHECK_BOX:
            return UiRole::CheckBox;
        case ATSPI_ROLE_COMBO_BOX:
            return UiRole::ComboBox;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_EDITBAR:
            return UiRole::Edit;
        case ATSPI_ROLE_TEXT:
            return editable ? UiRole::Edit : UiRole::Text;
        case ATSPI_ROLE_LINK:
            return UiRole::Hyperlink;
        case ATSPI_ROLE_LIST_ITEM:
            return UiRole::ListItem;
        // A menu is the entry that opens it: a menu bar's "File", or a submenu's entry.
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return UiRole::MenuItem;
        case ATSPI_ROLE_SPIN_BUTTON:
            return UiRole::SpinButton;
        case ATSPI_ROLE_SLIDER:
        case ATSPI_ROLE_DIAL:
            return UiRole::Slider;
        case ATSPI_ROLE_TREE_ITEM:
            return UiRole::TreeItem;
        case ATSPI_ROLE_TABLE_CELL:
            return UiRole::TableCell;
        case ATSPI_ROLE_RADIO_BUTTON:
            return UiRole::RadioButton;
        case ATSPI_ROLE_PAGE_TAB:
            return UiRole::TabItem;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
            return UiRole::Text;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return UiRole::Document;
        default:
            return UiRole::Other;
    }
}

bool is_top_level(std::uint32_t role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT ||
           role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_WINDOW;
}

bool is_blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool has_state(std::uint64_t states, AtspiStateType s) {
    return (states >> static_cast<unsigned>(s)) & 1U;
}

// Synchronous calls on the accessibility bus. An application that lets a call time out is
// not asked again during this walk: its further calls fail at once.
class Bus {
  public:
    explicit Bus(GDBusConnection* c) : c_(c) {}

    // The process that owns `bus_name` (0 when the bus does not say).
    pid_t pid(const std::string& bus_name) {
        if (auto known = pids_.find(bus_name); known != pids_.end()) return known->second;
        Variant v(g_dbus_connection_call_sync(
            c_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
        guint32 pid = 0;
        if (v) g_variant_get(v.get(), "(u)", &pid);
        pids_[bus_name] = static_cast<pid_t>(pid);
        return static_cast<pid_t>(pid);
    }

    // The application on `bus_name` is this program's own: its pet window, or the chat page's
    // program and the web engine's processes under that. (Programs the agent started are
    // the user's, not its own.)
    bool is_own(const std::string& bus_name) {
        pid_t p = pid(bus_name);
        if (p == ::getpid()) return true;
        for (int depth = 0; p > 1 && depth < 3; ++depth) {
            const auto process = read_proc_stat(p);
            if (!process) return false;
            if (process->parent == ::getpid()) return process->name == "ruvo-chat-page";
            p = process->parent;
        }
        return false;
    }

    // The toolkit of the application on `bus_name`: its name and version ("GTK", "4.8.3").
    // Asked property by property: Qt 5 ends on a request for all of them at once.
    std::pair<std::string, std::string> toolkit(const std::string& bus_name) {
        if (auto known = toolkits_.find(bus_name); known != toolkits_.end()) return known->second;
        auto text = [&](const char* property) -> std::string {
            GError* err = nullptr;
            Variant v =
                call({bus_name, kApplicationPath}, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.atspi.Application", property), "(v)", &err);
            g_clear_error(&err);
            if (!v) return {};
            GVariant* inner = nullptr;
            g_variant_get(v.get(), "(v)", &inner);
            Variant value(inner);
            if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
            return g_variant_get_string(value.get(), nullptr);
        };
        auto out = std::make_pair(text("ToolkitName"), text("Version"));
        toolkits_[bus_name] = out;
        return out;
    }

    Variant call(const Ref& r, const char* iface, const char* method, GVariant* args,
                 const char* reply, GError** err) {
        if (hung_.count(r.bus) != 0) {
            if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
            g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                "the application does not answer");
            return nullptr;
        }
        Variant v(g_dbus_connection_call_sync(
            c_, r.bus.c_str(), r.path.c_str(), iface, method, args, G_VARIANT_TYPE(reply),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, err));
        if (!v && err != nullptr && *err != nullptr &&
            g_error_matches(*err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            hung_.insert(r.bus);
        return v;
    }

    std::optional<std::vector<Ref>> children(const Ref& r, GError** err) {
        Variant v = call(r, kAccessible, "GetChildren", nullptr, "(a(so))", err);
        if (!v) return std::nullopt;
        std::vector<Ref> out;
        GVariantIter* iter = nullptr;
        g_variant_get(v.get(), "(a(so))", &iter);
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
            if (std::string(path) != kNullPath) out.push_back({bus, path});
        }
        g_variant_iter_free(iter);
        return out;
    }

    // The children an embedding socket leaves out of GetChildren (a toolkit's bridge counts
    // the tree plugged into it, such as a web view's page from the engine's own process, but
    // lists only the socket's own children, which it has none of): fetched one by one, at
    // most `limit` of them.
    std::vector<Ref> embedded_children(const Ref& r, int limit) {
        GError* err = nullptr;
        Variant v = call(r, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessible, "ChildCount"), "(v)", &err);
        g_clear_error(&err);
        std::vector<Ref> out;
        if (!v) return out;
        GVariant* inner = nullptr;
        g_variant_get(v.get(), "(v)", &inner);
        Variant value(inner);
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return out;
        const int count = std::min(g_variant_get_int32(value.get()), limit);
        for (int i = 0; i < count; ++i) {
            Variant child =
                call(r, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), "((so))", &err);
            if (!child) {
                g_clear_error(&err);
                break;
            }
            const char* bus = nullptr;
            const char* path = nullptr;
            g_variant_get(child.get(), "((&s&o))", &bus, &path);
            if (std::string_view(path) != kNullPath) out.push_back({bus, path});
        }
        return out;
    }

    std::optional<std::uint32_t> role(const Ref& r, GError** err) {
        Variant v = call(r, kAccessible, "GetRole", nullptr, "(u)", err);
        if (!v) return std::nullopt;
        std::uint32_t role = 0;
        g_variant_get(v.get(), "(u)", &role);
        return role;
    }

    // The state set as one 64-bit field (the protocol sends it as two 32-bit words).
    std::optional<std::uint64_t> states(const Ref& r, GError** err) {
        Variant v = call(r, kAccessible, "GetState", nullptr, "(au)", err);
        if (!v) return std::nullopt;
        GVariantIter* iter = nullptr;
        g_variant_get(v.get(), "(au)", &iter);
        std::uint64_t bits = 0;
        std::uint32_t word = 0;
        for (unsigned shift = 0; shift < 64 && g_variant_iter_next(iter, "u", &word); shift += 32) {
            bits |= static_cast<std::uint64_t>(word) << shift;
        }
        g_variant_iter_free(iter);
        return bits;
    }

    std::string name(const Ref& r, GError** err) {
        Variant v = call(r, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessible, "Name"), "(v)", err);
        if (!v) return {};
        GVariant* inner = nullptr;
        g_variant_get(v.get(), "(v)", &inner);
        Variant value(inner);
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
        return g_variant_get_string(value.get(), nullptr);
    }

    // The first `chars` characters of the object's text contents, without the stand-ins for
    // embedded objects (links, controls), which are listed on their own.
    std::string text(const Ref& r, int chars, GError** err) {
        Variant v =
            call(r, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, chars), "(s)", err);
        if (!v) return {};
        const char* text = nullptr;
        g_variant_get(v.get(), "(&s)", &text);
        std::string out = text != nullptr ? text : "";
        constexpr std::string_view kObjectStandIn = "\xEF\xBF\xBC";  // U+FFFC
        for (auto at = out.find(kObjectStandIn); at != std::string::npos;
             at = out.find(kObjectStandIn, at)) {
            out.erase(at, kObjectStandIn.size());
            // "see <link> here" reads "see here", not with the link's gap.
            if (at > 0 && at < out.size() && out[at - 1] == ' ' && out[at] == ' ') out.erase(at, 1);
        }
        return out;
    }

    // The rectangle as the application reports it, in the coordinates `type` asks for.
    std::optional<UiRect> extents(const Ref& r, AtspiCoordType type, GError** err) {
        Variant v = call(r, kComponent, "GetExtents", g_variant_new("(u)", type), "((iiii))", err);
        if (!v) return std::nullopt;
        gint32 x = 0, y = 0, w = 0, h = 0;
        g_variant_get(v.get(), "((iiii))", &x, &y, &w, &h);
        return UiRect{x, y, x + w, y + h};
    }

    std::optional<Ref> parent(const Ref& r, GError** err) {
        Variant v = call(r, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessible, "Parent"), "(v)", err);
        if (!v) return std::nullopt;
        GVariant* inner = nullptr;
        g_variant_get(v.get(), "(v)", &inner);
        Variant value(inner);
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)")))
            return std::nullopt;
        const char* bus = nullptr;
        const char* path = nullptr;
        g_variant_get(value.get(), "(&s&o)", &bus, &path);
        if (std::string_view(path) == kNullPath) return std::nullopt;
        return Ref{bus, path};
    }

  private:
    std::map<std::string, pid_t> pids_;
    std::map<std::string, std::pair<std::string, std::string>> toolkits_;
    GDBusConnection* c_;
    std::set<std::string> hung_;
};

// The window system's window of a top-level accessible: one of its process's shown windows,
// the one with its title where there are several, else the one shaped most like it.
std::optional<ServerWindow> server_window(WindowDirectory& directory, pid_t pid,
                                          const std::string& title,
                                          const std::optional<UiRect>& reported) {
    auto windows = directory.windows_of(pid);
    const bool titled = std::any_of(windows.begin(), windows.end(),
                                    [&](const TitledWindow& w) { return w.title == title; });
    if (titled) std::erase_if(windows, [&](const TitledWindow& w) { return w.title != title; });
    if (windows.empty()) return std::nullopt;
    if (windows.size() == 1 || !reported || reported->bottom <= reported->top)
        return windows.back().window;
    auto aspect = [](const UiRect& r) {
        return static_cast<double>(r.right - r.left) / std::max(1, r.bottom - r.top);
    };
    const double want = aspect(*reported);
    const auto best = std::min_element(
        windows.begin(), windows.end(), [&](const TitledWindow& a, const TitledWindow& b) {
            return std::abs(aspect(a.window.rect) - want) < std::abs(aspect(b.window.rect) - want);
        });
    return best->window;
}

// How the rectangles of top-level window `win` (titled `title`) land on the screen. In a
// Wayland session, a window the directory (XWayland's, if any) does not hold is a Wayland one:
// what its toolkit calls screen coordinates are its own (GTK 3 puts every window at the origin).
Placement placement_of(Bus& bus, WindowDirectory* directory, const Ref& win,
                       const std::string& title, bool wayland_session) {
    ReportedFrame frame;
    std::tie(frame.toolkit, frame.version) = bus.toolkit(win.bus);
    GError* err = nullptr;
    if (!reports_window_coordinates(frame.toolkit, frame.version))
        frame.screen = bus.extents(win, ATSPI_COORD_TYPE_SCREEN, &err);
    g_clear_error(&err);
    frame.window = bus.extents(win, ATSPI_COORD_TYPE_WINDOW, &err);
    g_clear_error(&err);
    const pid_t pid = bus.pid(win.bus);
    std::optional<ServerWindow> server;
    if (pid > 0 && directory != nullptr)
        server = server_window(*directory, pid, title, frame.screen ? frame.screen : frame.window);
    if (wayland_session && !server) return place_wayland_window(frame);
    return place_window(frame, server);
}

// What an element's states said of its being shown, kept to judge it again.
struct Shown {
    bool showing = false;
    bool visible = false;
};

struct Walk {
    Bus& bus;
    int max_depth;
    Placement placement;
    int visited = 0;
    std::vector<UiElement> elements;
    std::vector<Shown> shown;  // one per element
    std::optional<UiElement> focused;
    std::optional<Ref> focused_ref;
};

UiElement describe(Bus& bus, const Ref& r, int depth, const Placement& placement, bool* is_focused,
                   Shown* shown) {
    GError* err = nullptr;
    UiElement e;
    e.depth = depth;
    e.handle = r.bus + '\n' + r.path;
    const std::uint32_t role = bus.role(r, &err).value_or(ATSPI_ROLE_INVALID);
    g_clear_error(&err);
    bool editable = false;
    if (auto states = bus.states(r, &err)) {
        e.enabled =
            has_state(*states, ATSPI_STATE_ENABLED) || has_state(*states, ATSPI_STATE_SENSITIVE);
        shown->showing = has_state(*states, ATSPI_STATE_SHOWING);
        shown->visible = has_state(*states, ATSPI_STATE_VISIBLE);
        editable = has_state(*states, ATSPI_STATE_EDITABLE);
        *is_focused = has_state(*states, ATSPI_STATE_FOCUSED);
        e.states = {.focused = *is_focused,
                    .checked = has_state(*states, ATSPI_STATE_CHECKED),
                    .pressed = has_state(*states, ATSPI_STATE_PRESSED),
                    .selected = has_state(*states, ATSPI_STATE_SELECTED),
                    .expanded = has_state(*states, ATSPI_STATE_EXPANDED)};
    }
    g_clear_error(&err);
    e.role = map_role(role, editable);
    // A field's contents tell whether typing arrived; one call, and only for fields.
    if (e.role == UiRole::Edit) {
        Variant v = bus.call(r, "org.a11y.atspi.Text", "GetText",
                             g_variant_new("(ii)", 0, kValueChars), "(s)", &err);
        if (v) {
            const char* text = nullptr;
            g_variant_get(v.get(), "(&s)", &text);
            e.value = text != nullptr ? text : "";
        }
        g_clear_error(&err);
        e.secret = role == ATSPI_ROLE_PASSWORD_TEXT;
    }
    e.name = bus.name(r, &err);
    g_clear_error(&err);
    // A web page's paragraphs carry their words as text contents, not as a name.
    if (e.role == UiRole::Text && is_blank(e.name)) {
        e.name = bus.text(r, kTextChars, &err);
        g_clear_error(&err);
    }
    // Only kinds the tools can list need a position; it costs a bus round trip each.
    if (e.role != UiRole::Other) {
        const auto type =
            placement.window_coordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
        if (auto reported = bus.extents(r, type, &err)) e.rect = placement.to_screen(*reported);
        g_clear_error(&err);
    }
    e.offscreen = judged_offscreen(placement, shown->showing, shown->visible, e.rect);
    return e;
}

// `container`: `parent` is of no kind the tools list (a filler, a panel), as an embedding
// socket is.
void walk(const Ref& parent, int depth, Walk& w, bool container) {
    if (depth > w.max_depth) return;
    GError* err = nullptr;
    auto kids = w.bus.children(parent, &err);
    g_clear_error(&err);
    if (!kids) return;
    // Only an empty container can be a socket; leaves of other kinds cost no extra call.
    if (kids->empty() && container)
        *kids = w.bus.embedded_children(parent, kMaxVisited - w.visited);
    for (const Ref& child : *kids) {
        if (w.visited >= kMaxVisited) return;
        ++w.visited;
        bool focused = false;
        Shown shown;
        UiElement e = describe(w.bus, child, depth, w.placement, &focused, &shown);
        if (focused && !w.focused) {
            w.focused = e;
            w.focused_ref = child;
        }
        const bool child_container = e.role == UiRole::Other;
        w.elements.push_back(std::move(e));
        w.shown.push_back(shown);
        walk(child, depth + 1, w, child_container);
    }
}

// A toolkit that sets SHOWING on none of a window's descendants does not set it at all:
// being shown is then judged from VISIBLE and the rectangle.
void judge_without_showing(Walk& w) {
    if (w.placement.showing_unset) return;
    if (std::any_of(w.shown.begin(), w.shown.end(), [](const Shown& s) { return s.showing; }))
        return;
    w.placement.showing_unset = true;
    for (std::size_t i = 0; i < w.elements.size(); ++i) {
        w.elements[i].offscreen =
            judged_offscreen(w.placement, false, w.shown[i].visible, w.elements[i].rect);
    }
}

// Some toolkits name an unlabelled widget after its class ("GtkButton"); that says nothing
// to a reader.
bool is_class_name(const std::string& name) {
    if (name.size() < 4 || (name.rfind("Gtk", 0) != 0 && name.rfind("Adw", 0) != 0)) return false;
    return name[3] >= 'A' && name[3] <= 'Z' && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// A control without a name of its own is labelled by the first text inside it (a button
// whose only content is a label, as "π" on a calculator key).
void label_from_contents(std::vector<UiElement>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
        UiElement& e = elements[i];
        if (is_class_name(e.name)) e.name.clear();
        // A text box's contents are what was typed, not its label.
        if (!e.name.empty() || e.role == UiRole::Text || e.role == UiRole::Other ||
            e.role == UiRole::Document || e.role == UiRole::Edit)
            continue;
        for (std::size_t j = i + 1; j < elements.size() && elements[j].depth > e.depth; ++j) {
            if (elements[j].role == UiRole::Text && !elements[j].name.empty() &&
                !is_class_name(elements[j].name)) {
                e.name = elements[j].name;
                break;
            }
        }
    }
}

// The top-level window that holds `r` (itself when it is one).
std::optional<Ref> top_level_of(Bus& bus, Ref r) {
    for (int hops = 0; hops < 64; ++hops) {
        GError* err = nullptr;
        auto role = bus.role(r, &err);
        g_clear_error(&err);
        if (!role) return std::nullopt;
        if (is_top_level(*role)) return r;
        auto up = bus.parent(r, &err);
        g_clear_error(&err);
        if (!up || up->path == kApplicationPath) return std::nullopt;
        r = std::move(*up);
    }
    return std::nullopt;
}

// The application's frames and dialogs that are in `state`, in its order, until `take` says
// it has what it wanted.
void each_top_level(Bus& bus, const Ref& app, AtspiStateType state,
                    const std::function<bool(const Ref&)>& take) {
    GError* err = nullptr;
    auto wins = bus.children(app, &err);
    g_clear_error(&err);
    if (!wins) return;
    for (const Ref& win : *wins) {
        auto role = bus.role(win, &err);
        g_clear_error(&err);
        if (!role || !is_top_level(*role)) continue;
        auto states = bus.states(win, &err);
        g_clear_error(&err);
        if (states && has_state(*states, state) && take(win)) return;
    }
}

// The frame or dialog that has the ACTIVE state, newest application first.
util::Result<Ref> find_active_window(Bus& bus, bool skip_own) {
    GError* err = nullptr;
    auto apps = bus.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, &err);
    if (!apps)
        return util::Error("UI Automation init failed: " +
                           take_error(err, "no accessibility registry"));
    for (auto app = apps->rbegin(); app != apps->rend(); ++app) {
        // This program's own are not even asked: the chat page's processes are stopped
        // while it is hidden.
        if (skip_own && bus.is_own(app->bus)) continue;
        std::optional<Ref> active;
        each_top_level(bus, *app, ATSPI_STATE_ACTIVE, [&](const Ref& win) {
            active = win;
            return true;
        });
        if (active) return std::move(*active);
    }
    return util::Error("no foreground window");
}

// The newest of `activated` that belongs to another program and is still a shown top-level
// window: the one the user was using before they turned to this program's window.
std::optional<Ref> last_other_active(Bus& bus, const std::deque<Ref>& activated) {
    for (const Ref& win : activated) {
        if (bus.is_own(win.bus)) continue;
        GError* err = nullptr;
        auto role = bus.role(win, &err);
        g_clear_error(&err);
        if (!role || !is_top_level(*role)) continue;
        auto states = bus.states(win, &err);
        g_clear_error(&err);
        if (states && has_state(*states, ATSPI_STATE_SHOWING)) return win;
    }
    return std::nullopt;
}

// The accessibility bus's address: as given to this process, else from the session bus's
// launcher (which starts the bus when nobody has yet).
util::Result<std::string> a11y_bus_address() {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && *env != '\0')
        return std::string(env);
    GError* err = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (session == nullptr)
        return util::Error("no session bus (" + take_error(err, "unknown error") + ")");
    Variant v(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                          "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                          G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &err));
    g_object_unref(session);
    if (!v) return util::Error("no accessibility bus (" + take_error(err, "unknown error") + ")");
    const char* address = nullptr;
    g_variant_get(v.get(), "(&s)", &address);
    if (address == nullptr || *address == '\0')
        return util::Error("no accessibility bus (empty address)");
    return std::string(address);
}

}  // namespace

util::Result<void> enable_desktop_accessibility() {
    GError* err = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (session == nullptr)
        return util::Error("no session bus (" + take_error(err, "unknown error") + ")");
    auto property = [&](const char* method, GVariant* args, const char* reply) {
        return Variant(g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method,
            args, reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5'000,
            nullptr, &err));
    };
    Variant now = property("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
    bool on = false;
    if (now) {
        GVariant* inner = nullptr;
        g_variant_get(now.get(), "(v)", &inner);
        Variant value(inner);
        on = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
             g_variant_get_boolean(value.get());
    }
    g_clear_error(&err);
    util::Result<void> out;
    if (!on) {
        Variant set = property(
            "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
            nullptr);
        if (!set)
            out = util::Error("the accessibility status could not be set (" +
                              take_error(err, "unknown error") + ")");
    }
    g_object_unref(session);
    if (!out) return out;
    // The registry that applications join when they start is started on demand; one that
    // starts before it (Qt does) finds nobody to join and stays out of the tree for good.
    auto address = a11y_bus_address();
    if (!address) return address.error();
    GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (a11y == nullptr)
        return util::Error("no accessibility bus (" + take_error(err, "unknown error") + ")");
    Variant pong(g_dbus_connection_call_sync(
        a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer",
        "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &err));
    if (!pong)
        out = util::Error("the accessibility registry did not start (" +
                          take_error(err, "unknown error") + ")");
    g_dbus_connection_close_sync(a11y, nullptr, nullptr);
    g_object_unref(a11y);
    return out;
}

// The focused object as the applications announce it. The filter runs on GDBus's worker
// thread, so the state is shared and outlives the connection's last call into it.
struct AtspiAccessibility::FocusState {
    std::mutex mu;
    std::optional<Ref> focused;
    std::uint64_t events = 0;  // focus events seen, so a walk never overwrites a newer one
    bool seeded = false;       // the first walk has told where the focus was before events
    // Windows as they became active, newest first (a few only): when this program's own
    // window is active, the newest other one is the window the user was using.
    std::deque<Ref> activated;
    // The focused object the last focus read saw, with its top-level window.
    std::optional<std::pair<Ref, Ref>> window_of;
};

namespace {

GDBusMessage* on_bus_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
        return message;
    const char* iface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (iface == nullptr || member == nullptr || body == nullptr ||
        std::string_view(iface) != kEventObject || std::string_view(member) != "StateChanged" ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(siiva{sv})")))
        return message;
    const char* detail = nullptr;
    gint32 on = 0;
    g_variant_get_child(body, 0, "&s", &detail);
    g_variant_get_child(body, 1, "i", &on);
    const char* sender = g_dbus_message_get_sender(message);
    const char* path = g_dbus_message_get_path(message);
    if (detail == nullptr || sender == nullptr || path == nullptr) return message;
    auto& state = **static_cast<std::shared_ptr<AtspiAccessibility::FocusState>*>(data);
    std::lock_guard lock(state.mu);
    Ref ref{sender, path};
    if (std::string_view(detail) == "active") {
        if (on != 0) {
            std::erase(state.activated, ref);
            state.activated.push_front(std::move(ref));
            if (state.activated.size() > 8) state.activated.pop_back();
        }
        return message;
    }
    if (std::string_view(detail) != "focused") return message;
    if (on != 0) {
        state.focused = std::move(ref);
    } else if (state.focused == ref) {
        state.focused.reset();
    }
    ++state.events;
    return message;
}

// Asks the applications for their focus events: the bus delivers the signals to this
// connection, and the registry tells every application's bridge that someone listens.
void listen_for_focus(GDBusConnection* c) {
    GError* err = nullptr;
    for (const char* detail : {"focused", "active"}) {
        const std::string rule = std::string("type='signal',interface='") + kEventObject +
                                 "',member='StateChanged',arg0='" + detail + "'";
        Variant added(g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
            g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
            nullptr, &err));
        g_clear_error(&err);
    }
    // Older registries take the event name alone.
    auto register_event = [&](GVariant* args) {
        Variant registered(g_dbus_connection_call_sync(
            c, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
            "RegisterEvent", args, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err));
        const bool old_registry =
            !registered && (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                            g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
        g_clear_error(&err);
        return !old_registry;
    };
    for (const char* event : {"object:state-changed:focused", "object:state-changed:active"}) {
        if (!register_event(g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), "")))
            register_event(g_variant_new("(s)", event));
    }
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<WindowDirectory> windows,
                                       bool skip_own_windows, bool wayland_session)
    : windows_(std::move(windows)),
      skip_own_windows_(skip_own_windows),
      wayland_session_(wayland_session),
      focus_(std::make_shared<FocusState>()) {}

AtspiAccessibility::~AtspiAccessibility() {
    if (bus_ != nullptr) {
        g_dbus_connection_remove_filter(bus_, filter_id_);
        g_object_unref(bus_);
    }
}

util::Result<GDBusConnection*> AtspiAccessibility::connection() {
    // A bus that went away (its launcher restarted) is dialled again.
    if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) {
        g_dbus_connection_remove_filter(bus_, filter_id_);
        g_object_unref(bus_);
        bus_ = nullptr;
        std::lock_guard lock(focus_->mu);
        focus_->focused.reset();
        focus_->seeded = false;
    }
    if (bus_ != nullptr) return bus_;
    auto address = a11y_bus_address();
    if (!address) return util::Error("UI Automation init failed: " + address.error().message);
    GError* err = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (bus_ == nullptr)
        return util::Error("UI Automation init failed: no accessibility bus (" +
                           take_error(err, "unknown error") + ")");
    // The program decides when it ends, not the bus.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    filter_id_ = g_dbus_connection_add_filter(
        bus_, on_bus_message, new std::shared_ptr<FocusState>(focus_),
        [](gpointer data) { delete static_cast<std::shared_ptr<FocusState>*>(data); });
    listen_for_focus(bus_);
    return bus_;
}

std::unordered_map<int, std::string> AtspiAccessibility::window_titles() {
    std::unordered_map<int, std::string> titles;
    std::lock_guard lock(mu_);
    auto c = connection();
    if (!c) return titles;
    Bus bus(*c);
    GError* err = nullptr;
    auto apps = bus.children({"org.a11y.atspi.Registry", kApplicationPath}, &err);
    g_clear_error(&err);
    if (!apps) return titles;
    for (const Ref& app : *apps) {
        const pid_t pid = bus.pid(app.bus);
        if (pid <= 0 || titles.count(pid) != 0) continue;
        each_top_level(bus, app, ATSPI_STATE_SHOWING, [&](const Ref& win) {
            std::string title = bus.name(win, &err);
            g_clear_error(&err);
            if (title.empty()) return false;
            titles.emplace(pid, std::move(title));
            return true;
        });
    }
    return titles;
}

util::Result<UiWindow> AtspiAccessibility::foreground_window(int max_depth) {
    std::lock_guard lock(mu_);
    auto c = connection();
    if (!c) return c.error();
    Bus bus(*c);
    auto win = find_active_window(bus, skip_own_windows_);
    if (!win && skip_own_windows_) {
        std::deque<Ref> activated;
        {
            std::lock_guard focus_lock(focus_->mu);
            activated = focus_->activated;
        }
        auto before = last_other_active(bus, activated);
        if (!before) return win.error();
        win = std::move(*before);
    }
    UiWindow out;
    GError* err = nullptr;
    out.title = bus.name(*win, &err);
    g_clear_error(&err);
    Walk w{bus, max_depth, placement_of(bus, windows_.get(), *win, out.title, wayland_session_)};
    walk(*win, 1, w, true);
    judge_without_showing(w);
    out.screen_coordinates = w.placement.on_screen;
    label_from_contents(w.elements);
    // Chromium (and the programs built on it) registers its windows but leaves them empty
    // until it is started for assistive technologies; waiting would not change that.
    if (w.elements.empty() && bus.toolkit(win->bus).first == "Chromium")
        return util::Error(
            "the browser shows no controls to assistive tools; it does when started with "
            "--force-renderer-accessibility (use see_screen and click meanwhile)");
    out.elements = std::move(w.elements);
    return out;
}

// The focus is followed from the applications' focus events; only the first call walks the
// active window, to learn where the focus was before any event came. Walking the whole tree
// twice a second instead kept large applications (and this program's own page) busy
// answering thousands of calls.
util::Result<std::optional<UiElement>> AtspiAccessibility::focused_element() {
    std::lock_guard lock(mu_);
    auto c = connection();
    if (!c) return c.error();
    Bus bus(*c);
    std::optional<Ref> ref;
    bool seeded = false;
    std::uint64_t events = 0;
    {
        std::lock_guard focus_lock(focus_->mu);
        ref = focus_->focused;
        seeded = focus_->seeded;
        events = focus_->events;
    }
    if (!seeded) {
        // Once only, also when no window is active: the focus events tell the rest.
        auto win = find_active_window(bus, skip_own_windows_);
        std::optional<Ref> found_ref;
        std::optional<UiElement> found;
        if (win) {
            GError* err = nullptr;
            const std::string title = bus.name(*win, &err);
            g_clear_error(&err);
            Walk w{bus, 25, placement_of(bus, windows_.get(), *win, title, wayland_session_)};
            walk(*win, 1, w, true);
            found = std::move(w.focused);
            found_ref = std::move(w.focused_ref);
        }
        std::lock_guard focus_lock(focus_->mu);
        focus_->seeded = true;
        if (focus_->events == events && found_ref) focus_->focused = std::move(found_ref);
        if (!win) return win.error();
        return found;
    }
    if (!ref) return std::optional<UiElement>{};
    // The window around the focus tells where the focus's rectangle is on the screen; it is
    // looked up once per focused object.
    std::optional<Ref> window;
    {
        std::lock_guard focus_lock(focus_->mu);
        if (focus_->window_of && focus_->window_of->first == *ref)
            window = focus_->window_of->second;
    }
    if (!window) {
        window = top_level_of(bus, *ref);
        std::lock_guard focus_lock(focus_->mu);
        if (window) focus_->window_of = std::make_pair(*ref, *window);
    }
    Placement placement;
    if (window) {
        GError* err = nullptr;
        const std::string title = bus.name(*window, &err);
        g_clear_error(&err);
        placement = placement_of(bus, windows_.get(), *window, title, wayland_session_);
    }
    bool focused = false;
    Shown shown;
    UiElement e = describe(bus, *ref, 0, placement, &focused, &shown);
    // The object may have lost the focus without a word (its application ended or hung).
    if (!focused) return std::optional<UiElement>{};
    return std::optional<UiElement>{std::move(e)};
}

namespace {

std::optional<Ref> ref_of(const std::string& handle) {
    const auto cut = handle.find('\n');
    if (cut == std::string::npos || cut == 0 || cut + 1 >= handle.size()) return std::nullopt;
    return Ref{handle.substr(0, cut), handle.substr(cut + 1)};
}

// The number of characters (code points) of UTF-8 text, as the protocol counts offsets.
gint32 char_count(std::string_view text) {
    gint32 n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::optional<gint32> int_property(Bus& bus, const Ref& r, const char* iface, const char* name) {
    GError* err = nullptr;
    Variant v = bus.call(r, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", iface, name), "(v)", &err);
    g_clear_error(&err);
    if (!v) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(v.get(), "(v)", &inner);
    Variant value(inner);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
}

// The action that presses a control: the toolkits name it differently ("click" for GTK 3
// buttons, "Click" for GTK 4's, "Press" for Qt, "activate" for menu items, "toggle" for
// switches).
std::optional<gint32> pressing_action(Bus& bus, const Ref& r, std::string* names) {
    GError* err = nullptr;
    Variant v = bus.call(r, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))", &err);
    g_clear_error(&err);
    if (!v) return std::nullopt;
    std::vector<std::string> actions;
    GVariantIter* iter = nullptr;
    g_variant_get(v.get(), "(a(sss))", &iter);
    const char* name = nullptr;
    const char* description = nullptr;
    const char* keys = nullptr;
    while (g_variant_iter_next(iter, "(&s&s&s)", &name, &description, &keys))
        actions.emplace_back(name != nullptr ? name : "");
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    g_variant_iter_free(iter);
    for (const auto& a : actions) *names += (names->empty() ? "" : ", ") + a;
    for (const char* wanted : {"click", "press", "activate", "toggle", "jump", "open"}) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (lower(actions[i]) == wanted) return static_cast<gint32>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

util::Result<void> AtspiAccessibility::press(const std::string& handle) {
    const auto ref = ref_of(handle);
    if (!ref) return util::Error("not a control of the accessibility tree");
    std::lock_guard lock(mu_);
    auto c = connection();
    if (!c) return c.error();
    Bus bus(*c);
    std::string offered;
    const auto action = pressing_action(bus, *ref, &offered);
    if (!action)
        return util::Error(offered.empty()
                               ? "the control offers no action to press it by"
                               : "the control offers no action that presses it (only: " + offered +
                                     ")");
    GError* err = nullptr;
    Variant done = bus.call(*ref, "org.a11y.atspi.Action", "DoAction",
                            g_variant_new("(i)", *action), "(b)", &err);
    if (!done) return util::Error("the control's action failed: " + take_error(err, "no answer"));
    gboolean ok = FALSE;
    g_variant_get(done.get(), "(b)", &ok);
    if (!ok) return util::Error("the control refused its action");
    return {};
}

util::Result<void> AtspiAccessibility::insert_text(const std::string& handle,
                                                   std::string_view text) {
    const auto ref = ref_of(handle);
    if (!ref) return util::Error("not a control of the accessibility tree");
    std::lock_guard lock(mu_);
    auto c = connection();
    if (!c) return c.error();
    Bus bus(*c);
    GError* err = nullptr;
    // The focus first, as a click would give it; a field that cannot take it may still
    // take text.
    Variant focused = bus.call(*ref, kComponent, "GrabFocus", nullptr, "(b)", &err);
    g_clear_error(&err);
    const auto count = int_property(bus, *ref, "org.a11y.atspi.Text", "CharacterCount");
    const auto caret = int_property(bus, *ref, "org.a11y.atspi.Text", "CaretOffset");
    gint32 at = count.value_or(0);
    if (caret && *caret >= 0 && (!count || *caret <= *count)) at = *caret;
    const std::string owned(text);
    Variant done =
        bus.call(*ref, "org.a11y.atspi.EditableText", "InsertText",
                 g_variant_new("(isi)", at, owned.c_str(), char_count(text)), "(b)", &err);
    if (!done) {
        const bool unknown = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
        const std::string why = take_error(err, "no answer");
        if (unknown) return util::Error("the control takes no text (it is not editable)");
        return util::Error("the control did not take the text: " + why);
    }
    gboolean ok = FALSE;
    g_variant_get(done.get(), "(b)", &ok);
    if (!ok) return util::Error("the control refused the text (it may be read-only)");
    return {};
}

}  // namespace ruvo::platform
