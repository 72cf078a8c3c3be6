/*
 * Turns the active window's accessibility tree into a flat list of elements, or picks out the
 * focused one. Both public calls take the mutex, make sure the library is initialised, look
 * through the desktop's applications for an active top-level window, then walk its descendants
 * depth first into a Walk record. A bus error on a single application, window or element is
 * cleared and that item is skipped or left partly filled, because programs can vanish while they
 * are being read. Failures to initialise, to list the desktop or to find an active window are
 * returned to the caller.
 */
#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi.h>

#include <memory>
#include <string>

namespace ruvo::platform {
namespace {

// A walk stops here even inside the depth limit: huge lists must not stall the agent.
constexpr int kMaxVisited = 10'000;

// Deleter that drops one GObject reference. The library calls wrapped in Ref below hand over a
// reference of their own, so each early continue or return still gives it back.
template <typename T>
struct Unref {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Copies the message before freeing the error, since the text belongs to it. Clearing also resets
// err to null, which GLib requires before the same variable is passed to another call.
std::string take_error(GError*& err, const char* fallback) {
    std::string msg = err != nullptr && err->message != nullptr ? err->message : fallback;
    g_clear_error(&err);
    return msg;
}

// Takes ownership of s and frees it; a null from a failed call becomes an empty string.
std::string owned_string(gchar* s) {
    std::string out = s != nullptr ? s : "";
    g_free(s);
    return out;
}

// The editable flag matters for ATSPI_ROLE_TEXT alone, which can be an input field or plain static
// text. A role that ends up as Other also makes describe skip the position lookup.
UiRole map_role(AtspiRole role, bool editable) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON:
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
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
            return UiRole::MenuItem;
        case ATSPI_ROLE_RADIO_BUTTON:
            return UiRole::RadioButton;
        case ATSPI_ROLE_PAGE_TAB:
            return UiRole::TabItem;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION:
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

bool is_top_level(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT ||
           role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_WINDOW;
}

// State shared by one whole recursion: visited counts elements across all branches, not per level,
// and focused keeps the first focused element met in depth-first order.
struct Walk {
    int max_depth;
    int visited = 0;
    std::vector<UiElement> elements;
    std::optional<UiElement> focused;
};

// Never fails: whatever cannot be read keeps the default of UiElement. is_focused is written only
// when a state set arrives, so the caller must set it to false beforehand.
UiElement describe(AtspiAccessible* acc, int depth, bool* is_focused) {
    GError* err = nullptr;
    UiElement e;
    e.depth = depth;
    AtspiRole role = atspi_accessible_get_role(acc, &err);
    if (err != nullptr) {
        g_clear_error(&err);
        // An unreadable role maps to Other, so the element stays in the list but gets no position.
        role = ATSPI_ROLE_INVALID;
    }
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(acc));
    bool editable = false;
    if (states) {
        // Either state counts as enabled.
        e.enabled = atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) ||
                    atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
        e.offscreen = !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
        editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
        *is_focused = atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
    }
    e.role = map_role(role, editable);
    e.name = owned_string(atspi_accessible_get_name(acc, &err));
    if (err != nullptr) g_clear_error(&err);
    // Only kinds the tools can list need a position; it costs a bus round trip each.
    if (e.role != UiRole::Other) {
        Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(acc));
        if (comp) {
            // The extents give a corner and a size, while UiRect is filled with two corners: x 10,
            // y 20, width 100, height 30 becomes 10, 20, 110, 50. On an error the default
            // rectangle stays.
            AtspiRect* r = atspi_component_get_extents(comp.get(), ATSPI_COORD_TYPE_SCREEN, &err);
            if (r != nullptr && err == nullptr)
                e.rect = UiRect{r->x, r->y, r->x + r->width, r->y + r->height};
            g_free(r);
            if (err != nullptr) g_clear_error(&err);
        }
    }
    return e;
}

// Appends each child before its own children, so a parent precedes its descendants and depth lets
// a reader rebuild the tree. The parent itself is not added. With max_depth 1 only direct children
// are listed, because the call at depth 2 returns at once.
void walk(AtspiAccessible* parent, int depth, Walk& w) {
    if (depth > w.max_depth) return;
    GError* err = nullptr;
    int n = atspi_accessible_get_child_count(parent, &err);
    if (err != nullptr) {
        g_clear_error(&err);
        return;
    }
    // The limit is tested in every active loop, so once it is reached all levels of the recursion
    // unwind without reading further children.
    for (int i = 0; i < n && w.visited < kMaxVisited; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, &err));
        if (err != nullptr) g_clear_error(&err);
        if (!child) continue;
        ++w.visited;
        bool focused = false;
        UiElement e = describe(child.get(), depth, &focused);
        // Copied here because the next line moves e away.
        if (focused && !w.focused) w.focused = e;
        w.elements.push_back(std::move(e));
        walk(child.get(), depth + 1, w);
    }
}

// The frame or dialog that has the ACTIVE state.
util::Result<Ref<AtspiAccessible>> find_active_window() {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return util::Error("UI Automation init failed: no accessibility desktop");
    GError* err = nullptr;
    int apps = atspi_accessible_get_child_count(desktop.get(), &err);
    if (err != nullptr)
        return util::Error("UI Automation init failed: " + take_error(err, "bus error"));
    // The count doubles as the end of the index range, hence the start at apps - 1; an empty
    // desktop skips the loop and ends in the error below.
    for (int a = apps - 1; a >= 0; --a) {  // newest applications first
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, &err));
        if (err != nullptr) g_clear_error(&err);
        if (!app) continue;
        int wins = atspi_accessible_get_child_count(app.get(), &err);
        if (err != nullptr) {
            g_clear_error(&err);
            continue;
        }
        for (int i = 0; i < wins; ++i) {
            Ref<AtspiAccessible> win(atspi_accessible_get_child_at_index(app.get(), i, &err));
            if (err != nullptr) g_clear_error(&err);
            if (!win) continue;
            AtspiRole role = atspi_accessible_get_role(win.get(), &err);
            if (err != nullptr) {
                g_clear_error(&err);
                continue;
            }
            // Other children of an application are passed over even if they carry the active
            // state.
            if (!is_top_level(role)) continue;
            Ref<AtspiStateSet> states(atspi_accessible_get_state_set(win.get()));
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) return win;
        }
    }
    return util::Error("no foreground window");
}

}  // namespace

// Must be called with mu_ held, as it reads and writes ready_ and init_error_ without locking.
// Either outcome of the first attempt is remembered for the life of the object.
util::Result<void> AtspiAccessibility::ensure_init() {
    if (ready_) return {};
    if (init_error_) return util::Error(*init_error_);
    // 0 on the first successful call, 1 when the library was already set up (for example by
    // the toolkit's own bridge); anything else means no bus, and a later call would wrongly
    // answer 1, so the failure is kept.
    int rc = atspi_init();
    if (rc != 0 && rc != 1) {
        init_error_ = "UI Automation init failed: no accessibility bus (atspi_init returned " +
                      std::to_string(rc) + ")";
        return util::Error(*init_error_);
    }
    ready_ = true;
    return {};
}

util::Result<UiWindow> AtspiAccessibility::foreground_window(int max_depth) {
    std::lock_guard lock(mu_);
    if (auto r = ensure_init(); !r) return r.error();
    auto win = find_active_window();
    if (!win) return win.error();
    UiWindow out;
    GError* err = nullptr;
    // A title that cannot be read is left empty; the elements are still worth returning.
    out.title = owned_string(atspi_accessible_get_name(win->get(), &err));
    if (err != nullptr) g_clear_error(&err);
    Walk w{max_depth};
    // Starts at depth 1 for the window's children; the window is represented by the title alone.
    walk(win->get(), 1, w);
    out.elements = std::move(w.elements);
    return out;
}

util::Result<std::optional<UiElement>> AtspiAccessibility::focused_element() {
    std::lock_guard lock(mu_);
    if (auto r = ensure_init(); !r) return r.error();
    auto win = find_active_window();
    if (!win) return win.error();
    // Uses the same walk with a fixed limit of 25 levels. If nothing within the limits has the
    // focus, the result is a success holding an empty optional, distinct from the errors above.
    Walk w{25};
    walk(win->get(), 1, w);
    return w.focused;
}

}  // namespace ruvo::platform
