// A Wayland GTK window that shows what reaches it, for the tests of screen and input: it fills
// the screen with four known colours under an entry, and prints one line per event on
// standard output:
//   ready                      the window is on screen
//   button <n> <x> <y>         a press, in screen coordinates (the window is full screen)
//   key <name> <ctrl> <shift>  a key press with the modifiers held
//   text <entry text>          the entry changed
//   scroll <up|down|left|right>

#include <gtk/gtk.h>

#include <cstdio>
#include <set>

namespace {

// The quadrant colours, also known to the tests.
const double kColours[4][3] = {{0.8, 0.1, 0.1}, {0.1, 0.7, 0.2}, {0.1, 0.2, 0.8}, {0.9, 0.8, 0.1}};

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "ready" once a frame was drawn with the window full screen; the compositor shows it with its
// next frame.
void drawn_full_screen(GtkWidget* window) {
    static bool told = false;
    GdkWindow* w = gtk_widget_get_window(window);
    if (told || w == nullptr || (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) == 0)
        return;
    told = true;
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            say("ready");
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

gboolean draw(GtkWidget* area, cairo_t* cr, gpointer) {
    const int w = gtk_widget_get_allocated_width(area);
    const int h = gtk_widget_get_allocated_height(area);
    for (int q = 0; q < 4; ++q) {
        cairo_set_source_rgb(cr, kColours[q][0], kColours[q][1], kColours[q][2]);
        cairo_rectangle(cr, (q % 2) * w / 2.0, (q / 2) * h / 2.0, w / 2.0, h / 2.0);
        cairo_fill(cr);
    }
    drawn_full_screen(gtk_widget_get_toplevel(area));
    return FALSE;
}

gboolean pressed(GtkWidget* area, GdkEventButton* event, gpointer) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(area, gtk_widget_get_toplevel(area),
                                     static_cast<int>(event->x), static_cast<int>(event->y), &x,
                                     &y);
    char line[96];
    std::snprintf(line, sizeof line, "button %u %d %d", event->button, x, y);
    say(line);
    return TRUE;
}

gboolean scrolled(GtkWidget*, GdkEventScroll* event, gpointer) {
    const char* way = nullptr;
    double dx = 0, dy = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            way = "up";
            break;
        case GDK_SCROLL_DOWN:
            way = "down";
            break;
        case GDK_SCROLL_LEFT:
            way = "left";
            break;
        case GDK_SCROLL_RIGHT:
            way = "right";
            break;
        case GDK_SCROLL_SMOOTH:
            gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
            way = dy > 0 ? "down" : dy < 0 ? "up" : dx > 0 ? "right" : dx < 0 ? "left" : nullptr;
            break;
    }
    if (way != nullptr) {
        char line[64];
        std::snprintf(line, sizeof line, "scroll %s", way);
        say(line);
    }
    return TRUE;
}

// The keys the compositor has pressed and not yet let go, by hardware code.
std::set<guint16> held;

gboolean released(GtkWidget*, GdkEventKey* event, gpointer) {
    held.erase(event->hardware_keycode);
    return FALSE;
}

// Keys let go while the window has no focus never tell it.
gboolean unfocused(GtkWidget*, GdkEventFocus*, gpointer) {
    held.clear();
    return FALSE;
}

gboolean key(GtkWidget*, GdkEventKey* event, gpointer) {
    // A press of a key still held is the toolkit's own key repeat, which starts when the
    // compositor is slow to send the release (a busy machine): not an event that reached the
    // window, and kept out of the entry.
    if (!held.insert(event->hardware_keycode).second) return TRUE;
    char line[128];
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    std::snprintf(line, sizeof line, "key %s %d %d", name != nullptr ? name : "?",
                  (event->state & GDK_CONTROL_MASK) != 0 ? 1 : 0,
                  (event->state & GDK_SHIFT_MASK) != 0 ? 1 : 0);
    say(line);
    return FALSE;
}

void changed(GtkEditable* entry, gpointer) {
    gchar* text = gtk_editable_get_chars(entry, 0, -1);
    char line[512];
    std::snprintf(line, sizeof line, "text %s", text);
    g_free(text);
    say(line);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "RUVO input probe");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(pressed), nullptr);
    g_signal_connect(area, "scroll-event", G_CALLBACK(scrolled), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(key), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(released), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(unfocused), nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
