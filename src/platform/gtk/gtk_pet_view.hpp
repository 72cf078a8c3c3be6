#pragma once
// The cat drawn by the window itself: a GTK drawing area painting a PetScene with Cairo and
// Pango. It redraws only when the look changes (a new frame, a zzz step, a fade step), on
// one timer armed for the next change, and not at all while it is not on screen.
//
// UI thread only.

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pet_scene.hpp"

namespace ruvo::platform {

class GtkPetView {
  public:
    GtkPetView();
    ~GtkPetView();
    GtkPetView(const GtkPetView&) = delete;
    GtkPetView& operator=(const GtkPetView&) = delete;

    GtkWidget* widget() const { return area_; }

    // The motion engine's look for this tick (repeats change nothing).
    void set_look(std::string_view state, std::string_view facing);
    void set_caption(std::string text);
    void set_chat_open(bool open);
    // Runs on a click on the cat, and on Enter or Space while it has the focus.
    void on_activate(std::function<void()> handler) { on_activate_ = std::move(handler); }

    // The cat's box in the widget (logical pixels).
    PetRect box() const;
    const PetScene& scene() const { return scene_; }

    // The rectangles the caption and the bubble take when drawn now (empty when hidden), in
    // the widget; laid out with the same fonts as the drawing.
    PetRect caption_bounds();
    PetRect bubble_bounds();
    // Everything drawn now (the sprite frame, the caption and the bubble while they show) for a
    // widget of the given size, whatever its size is at the moment. Cheap while nothing changes:
    // the texts are laid out again only when they change.
    PetRect drawn_bounds(double width, double height);

  private:
    static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer self);
    static gboolean on_timer(gpointer self);
    static gboolean on_button_press(GtkWidget* w, GdkEventButton* e, gpointer self);
    static gboolean on_button_release(GtkWidget* w, GdkEventButton* e, gpointer self);
    static gboolean on_key_press(GtkWidget* w, GdkEventKey* e, gpointer self);
    static void on_map_changed(GtkWidget* w, gpointer self);
    static void on_animations_setting(GObject*, GParamSpec*, gpointer self);

    static std::int64_t now_ms();
    void changed();     // the look changed: draw and re-arm the timer
    void reschedule();  // arm the timer for the next change
    void draw(cairo_t* cr);
    void read_reduced_motion();
    bool over_box(double x, double y) const;

    GtkWidget* area_ = nullptr;
    PetScene scene_;
    std::array<cairo_surface_t*, kPetSheetCount> sheets_{};
    guint timer_ = 0;
    bool pressed_ = false;
    bool chat_open_ = false;
    gulong settings_handler_ = 0;
    std::function<void()> on_activate_;
    // Laid-out text sizes for drawn_bounds, by the text they hold.
    struct TextSize {
        std::string text;
        double width = 0;
        double height = 0;
    };
    TextSize caption_size_;
    TextSize bubble_size_;
};

}  // namespace ruvo::platform
