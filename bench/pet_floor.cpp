// The least a natively drawn pet can cost: a bare GTK3 window doing only what the pet window
// does while the cat walks, at the same rates, for idle_weight.sh to measure beside the real
// program. An undecorated RGBA 200x210 window at the bottom of the screen draws one 80x64 frame
// of a sprite sheet at 2x with nearest-neighbour scaling where the cat stands (the 140x140 box
// 8 px from the right and 24 px from the bottom), advances the frame 12 times a second (the
// walk) and moves the window 2 px 30 times a second, back and forth over 200 px.
// Usage: pet_floor SHEET.png   (a sheet of 80 px wide frames, e.g. ui/sprites/walk.png)
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 210;
constexpr int kFrameWidth = 80;
constexpr int kFrameHeight = 64;
constexpr double kScale = 2;
// The 2x frame, bottom-centred in the cat's box.
constexpr double kSpriteX = kWidth - 8 - 140 + (140 - kFrameWidth * kScale) / 2;
constexpr double kSpriteY = kHeight - 24 - kFrameHeight * kScale;
constexpr guint kFrameMs = 1000 / 12;
constexpr guint kMoveMs = 33;
constexpr int kStep = 2;
constexpr int kSpan = 200;

struct Floor {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    cairo_surface_t* sheet = nullptr;
    int frames = 1;
    int frame = 0;
    int x0 = 0;
    int y = 0;
    int offset = 0;
    int direction = 1;
};

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* f = static_cast<Floor*>(data);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, kSpriteX, kSpriteY);
    cairo_scale(cr, kScale, kScale);
    cairo_rectangle(cr, 0, 0, kFrameWidth, kFrameHeight);
    cairo_clip(cr);
    cairo_set_source_surface(cr, f->sheet, -f->frame * kFrameWidth, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    return TRUE;
}

gboolean on_frame(gpointer data) {
    auto* f = static_cast<Floor*>(data);
    f->frame = (f->frame + 1) % f->frames;
    gtk_widget_queue_draw(f->area);
    return G_SOURCE_CONTINUE;
}

gboolean on_move(gpointer data) {
    auto* f = static_cast<Floor*>(data);
    if (f->offset + f->direction * kStep < 0 || f->offset + f->direction * kStep > kSpan)
        f->direction = -f->direction;
    f->offset += f->direction * kStep;
    gtk_window_move(GTK_WINDOW(f->window), f->x0 + f->offset, f->y);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SHEET.png\n", argv[0]);
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "pet_floor: could not open the display\n");
        return 1;
    }
    Floor f;
    f.sheet = cairo_image_surface_create_from_png(argv[1]);
    if (cairo_surface_status(f.sheet) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "pet_floor: cannot load %s: %s\n", argv[1],
                     cairo_status_to_string(cairo_surface_status(f.sheet)));
        return 1;
    }
    const int sheet_width = cairo_image_surface_get_width(f.sheet);
    if (sheet_width < kFrameWidth || cairo_image_surface_get_height(f.sheet) < kFrameHeight) {
        std::fprintf(stderr, "pet_floor: %s is smaller than one %dx%d frame\n", argv[1],
                     kFrameWidth, kFrameHeight);
        return 1;
    }
    f.frames = sheet_width / kFrameWidth;

    f.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f.window), "pet floor");
    gtk_window_set_decorated(GTK_WINDOW(f.window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(f.window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(f.window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(f.window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(f.window), kWidth, kHeight);
    GdkScreen* screen = gtk_widget_get_screen(f.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(f.window, rgba);
    } else {
        std::fprintf(stderr, "pet_floor: no RGBA visual\n");
        return 1;
    }
    gtk_widget_set_app_paintable(f.window, TRUE);
    f.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(f.area, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(f.window), f.area);
    g_signal_connect(f.area, "draw", G_CALLBACK(on_draw), &f);
    g_signal_connect(f.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // On the primary monitor's bottom edge, left of the middle.
    GdkRectangle g{0, 0, 1024, 768};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_geometry(monitor, &g);
    f.x0 = g.x + g.width / 2 - kSpan;
    f.y = g.y + g.height - kHeight;
    gtk_window_move(GTK_WINDOW(f.window), f.x0, f.y);
    gtk_widget_show_all(f.window);

    g_timeout_add(kFrameMs, on_frame, &f);
    g_timeout_add(kMoveMs, on_move, &f);
    gtk_main();
    cairo_surface_destroy(f.sheet);
    return 0;
}
