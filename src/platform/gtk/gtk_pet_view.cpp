/*
 * Connects a drawing area's GTK signals to a scene object that holds the cat's look, and paints
 * that look with Cairo and Pango. Setters and the timer update the scene, then go through
 * changed(), which queues a draw and re-arms the single timer. Drawing and the bounds queries read
 * the scene at the current monotonic time. The caption and bubble layout helpers are shared by
 * painting and measuring, so both give the same rectangles. GTK callbacks receive the view as a
 * raw pointer, so the destructor must detach them before the object goes away.
 */
#include "platform/gtk/gtk_pet_view.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/pet_sheets.hpp"

namespace ruvo::platform {

namespace {

// Read position in a PNG held in memory. The position never passes the size, which keeps the
// subtraction in read_png from wrapping.
struct PngReader {
    PngBytes png;
    std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* in = static_cast<PngReader*>(closure);
    // Cairo expects exactly the requested number of bytes, so a short remainder is an error, not a
    // partial read. Comparing the remainder also avoids an overflow that adding the length to the
    // position could cause.
    if (in->png.size - in->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, in->png.data + in->at, length);
    in->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// A sheet that fails to load stays null and leaves the frame blank.
cairo_surface_t* load_sheet(PetSheet sheet) {
    PngReader in{pet_sheet_png(sheet)};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &in);
    // Cairo reports failure through an error surface, never a null pointer, so the status must be
    // checked and the failed surface still destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

double uniform() {
    // Seeded once on the first call and then shared by all callers. Results lie from 0 up to, but
    // not including, 1.
    static std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // A radius above half the shorter side would make the corner arcs overlap. A 40 x 12 rectangle
    // asked for radius 10 gets 6.
    r = std::min({r, w / 2, h / 2});
    // Starts without a current point, otherwise Cairo would draw a line from the previous position
    // to the first arc. The arcs run clockwise from the top right and Cairo joins them with
    // straight edges; the caller fills or strokes the path.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A soft drop shadow under a rounded rectangle: layers growing by one pixel, fading out.
void soft_shadow(cairo_t* cr, const PetRect& r, double radius, double dy, double blur,
                 double alpha) {
    // A blur of 8 gives 4 layers that grow by 4, 3, 2 and 1 pixels, largest first. A blur below 2
    // still gets one layer, which also prevents a division by zero.
    const int layers = std::max(1, static_cast<int>(blur / 2));
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers / 2;
        // Each layer carries a share of the opacity and they pile up in the middle. With alpha
        // 0.18 and 4 layers, each has 0.045 and the centre reaches about 0.168.
        cairo_set_source_rgba(cr, 20 / 255.0, 30 / 255.0, 50 / 255.0, alpha / layers);
        rounded_rect(cr, r.x - grow, r.y + dy - grow, r.width + 2 * grow, r.height + 2 * grow,
                     radius + grow);
        cairo_fill(cr);
    }
}

// The caller owns the returned layout and must unref it. The absolute size is in device units, so
// the font resolution setting does not scale it.
PangoLayout* text_layout(cairo_t* cr, double px, int weight) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed here.
    pango_font_description_free(font);
    return layout;
}

PangoLayout* caption_layout(cairo_t* cr, const std::string& text) {
    PangoLayout* layout = text_layout(cr, kCaptionFontPx, PANGO_WEIGHT_NORMAL);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_layout_set_width(layout, static_cast<int>(kCaptionTextMax * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // Keeps line breaks in the text from starting new lines, so the caption stays on one line and
    // is cut with an ellipsis at the maximum width.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
}

PangoLayout* bubble_layout(cairo_t* cr, const std::string& text) {
    PangoLayout* layout = text_layout(cr, kBubbleFontPx, PANGO_WEIGHT_SEMIBOLD);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_layout_set_width(layout, static_cast<int>(kBubbleTextMax * PANGO_SCALE));
    // Breaks between words where possible, and inside a word only when it is too long for a line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_line_spacing(layout, static_cast<float>(kLineHeight));
    return layout;
}

// The laid-out text in pixels: its size, and where its left edge lies within the layout's
// width (centred lines start to the right of 0).
struct TextBox {
    double left;
    double width;
    double height;
};
TextBox text_box(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return {static_cast<double>(logical.x) / PANGO_SCALE,
            static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

// A measuring context when no drawing is under way.
cairo_t* scratch_context() {
    // One pixel is enough, because the context is only used to lay out text and nothing is painted
    // on it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    // The context holds its own reference to the surface, so the caller only has to destroy the
    // context.
    cairo_surface_destroy(s);
    return cr;
}

}  // namespace

GtkPetView::GtkPetView() : scene_(now_ms(), uniform) {
    for (int i = 0; i < kPetSheetCount; ++i) sheets_[i] = load_sheet(static_cast<PetSheet>(i));

    area_ = gtk_drawing_area_new();
    // Turns the floating reference into one the view owns, so the widget outlives removal from a
    // container until the destructor lets go.
    g_object_ref_sink(area_);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(area_, "map", G_CALLBACK(on_map_changed), this);
    g_signal_connect(area_, "unmap", G_CALLBACK(on_map_changed), this);
    // Screen readers (and anyone reading the tree) see a button with the page's label.
    if (AtkObject* a11y = gtk_widget_get_accessible(area_)) {
        atk_object_set_name(a11y, "RUVO the cat — click to chat");
        atk_object_set_role(a11y, ATK_ROLE_PUSH_BUTTON);
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
        settings_handler_ = g_signal_connect(settings, "notify::gtk-enable-animations",
                                             G_CALLBACK(on_animations_setting), this);
    }
    // The notify signal only reports later changes, so the starting value has to be read once
    // here.
    read_reduced_motion();
}

GtkPetView::~GtkPetView() {
    // A pending timer would otherwise fire with a pointer to a destroyed view.
    if (timer_ != 0) g_source_remove(timer_);
    if (settings_handler_ != 0) {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_signal_handler_disconnect(settings, settings_handler_);
    }
    // A container may still hold the widget after the unref below, so its signals must stop
    // pointing here first.
    g_signal_handlers_disconnect_by_data(area_, this);
    g_object_unref(area_);
    for (auto* s : sheets_)
        if (s) cairo_surface_destroy(s);
}

std::int64_t GtkPetView::now_ms() {
    // Converts microseconds to milliseconds. The monotonic clock does not jump when the system
    // time is changed, so fades and frames keep their pace.
    return g_get_monotonic_time() / 1000;
}

void GtkPetView::read_reduced_motion() {
    // Animations count as enabled when there are no settings to ask.
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    scene_.set_reduced_motion(!animations);
}

void GtkPetView::on_animations_setting(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<GtkPetView*>(self);
    view->read_reduced_motion();
    view->changed();
}

PetRect GtkPetView::box() const {
    return pet_box(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
}

bool GtkPetView::over_box(double x, double y) const {
    const PetRect b = box();
    // The left and top edges belong to the box, the right and bottom edges do not.
    return x >= b.x && x < b.right() && y >= b.y && y < b.bottom();
}

void GtkPetView::set_look(std::string_view state, std::string_view facing) {
    // Most ticks repeat the look: nothing to do, nothing copied.
    if (normalize_pet_state(state) == scene_.state() && facing == scene_.facing()) return;
    const std::int64_t now = now_ms();
    scene_.set_state(state, now);
    scene_.set_facing(facing);
    changed();
}

void GtkPetView::set_caption(std::string text) {
    scene_.set_action_text(std::move(text), now_ms());
    changed();
}

void GtkPetView::set_chat_open(bool open) {
    chat_open_ = open;
    scene_.set_chat_open(open, now_ms());
    changed();
}

void GtkPetView::changed() {
    // An unmapped widget needs no draw request, and reschedule leaves the timer off in that case
    // too.
    if (gtk_widget_get_mapped(area_)) gtk_widget_queue_draw(area_);
    reschedule();
}

void GtkPetView::reschedule() {
    // Dropping the pending timer first means at most one exists, however often the look changes.
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    // Nothing to draw while the window is not on screen; the frame clock's cap keeps the
    // first frame after it from racing ahead.
    if (!gtk_widget_get_mapped(area_)) return;
    const std::int64_t now = now_ms();
    // A change that is already due gives zero or a negative wait, and the unsigned cast would turn
    // -5 into a delay of about 49 days. The minimum of 1 ms makes it fire promptly instead.
    const auto wait = static_cast<guint>(std::max<std::int64_t>(1, scene_.next_change(now) - now));
    timer_ = g_timeout_add(wait, on_timer, this);
}

gboolean GtkPetView::on_timer(gpointer self) {
    auto* view = static_cast<GtkPetView*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared before changed() runs.
    // Otherwise reschedule would remove the source while it is still being dispatched. The id
    // stored afterwards belongs to the next timer.
    view->timer_ = 0;
    view->scene_.advance(now_ms());
    view->changed();
    return G_SOURCE_REMOVE;
}

void GtkPetView::on_map_changed(GtkWidget*, gpointer self) {
    // GTK updates the mapped flag before this handler runs, so the same call arms the timer on map
    // and only cancels it on unmap.
    static_cast<GtkPetView*>(self)->reschedule();
}

gboolean GtkPetView::on_button_press(GtkWidget* w, GdkEventButton* e, gpointer self) {
    auto* view = static_cast<GtkPetView*>(self);
    // GDK sends extra event types for double and triple clicks; only plain presses count here.
    if (e->button != GDK_BUTTON_PRIMARY || e->type != GDK_BUTTON_PRESS) return FALSE;
    // Arms the click. It completes only if the release also lands in the box, so dragging off the
    // cat cancels it.
    view->pressed_ = view->over_box(e->x, e->y);
    if (view->pressed_) gtk_widget_grab_focus(w);
    // A press outside the box is reported as unhandled and can travel on to parent widgets.
    return view->pressed_;
}

gboolean GtkPetView::on_button_release(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* view = static_cast<GtkPetView*>(self);
    if (e->button != GDK_BUTTON_PRIMARY || !view->pressed_) return FALSE;
    view->pressed_ = false;
    if (view->over_box(e->x, e->y) && view->on_activate_) view->on_activate_();
    return TRUE;
}

gboolean GtkPetView::on_key_press(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* view = static_cast<GtkPetView*>(self);
    const guint key = e->keyval;
    if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space) return FALSE;
    if (view->on_activate_) view->on_activate_();
    return TRUE;
}

gboolean GtkPetView::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<GtkPetView*>(self)->draw(cr);
    return TRUE;
}

PetRect GtkPetView::caption_bounds() {
    const std::int64_t now = now_ms();
    // A hidden caption gives an empty rectangle, and no text is laid out.
    if (scene_.caption_opacity(now) <= 0) return {};
    cairo_t* cr = scratch_context();
    PangoLayout* layout = caption_layout(cr, scene_.caption());
    const TextBox t = text_box(layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    return caption_rect(box(), t.width, t.height);
}

PetRect GtkPetView::bubble_bounds() {
    const std::int64_t now = now_ms();
    if (scene_.bubble_opacity(now) <= 0) return {};
    cairo_t* cr = scratch_context();
    PangoLayout* layout = bubble_layout(cr, scene_.bubble_text());
    const TextBox t = text_box(layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    return bubble_geometry(box(), gtk_widget_get_allocated_width(area_), t.width, t.height).rect;
}

PetRect GtkPetView::drawn_bounds(double width, double height) {
    const std::int64_t now = now_ms();
    // Built from the size passed in, not from box(), so a caller can ask about a size the widget
    // does not have yet.
    const PetRect b = pet_box(width, height);
    const PetRect sprite = sprite_rect(b);
    double left = std::min(b.x, sprite.x), top = std::min(b.y, sprite.y);
    double right = std::max(b.right(), sprite.right()),
           bottom = std::max(b.bottom(), sprite.bottom());
    auto add = [&](const PetRect& r) {
        // An empty rectangle must not count, or its zero origin could stretch the bounds towards
        // the corner of the widget.
        if (r.width <= 0 || r.height <= 0) return;
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    };
    auto measure = [](TextSize& size, const std::string& text, bool bubble) {
        // Reuses the stored size while the text is the same. A non-empty text with no stored width
        // is measured again.
        if (size.text == text && (size.width > 0 || text.empty())) return;
        cairo_t* cr = scratch_context();
        PangoLayout* layout = bubble ? bubble_layout(cr, text) : caption_layout(cr, text);
        const TextBox t = text_box(layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        size = {text, t.width, t.height};
    };
    if (scene_.caption_opacity(now) > 0) {
        measure(caption_size_, scene_.caption(), false);
        add(caption_rect(b, caption_size_.width, caption_size_.height));
    }
    if (scene_.bubble_opacity(now) > 0) {
        measure(bubble_size_, scene_.bubble_text(), true);
        add(bubble_geometry(b, width, bubble_size_.width, bubble_size_.height).rect);
    }
    return {left, top, right - left, bottom - top};
}

void GtkPetView::draw(cairo_t* cr) {
    // One clock reading serves the whole frame, so opacity, scale and offset all belong to the
    // same moment. The parts are painted from back to front.
    const std::int64_t now = now_ms();
    const double width = gtk_widget_get_allocated_width(area_);
    const PetRect b = box();

    // The window is transparent outside what is drawn here.
    cairo_save(cr);
    // SOURCE replaces the pixels. With the default operator, painting a transparent colour would
    // leave the old frame in place. The restore below brings the default back for the rest.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);

    // The ground shadow: an ellipse 62 x 9, 6 px above the box's bottom, fading out at 70 %.
    {
        const double sw = 62, sh = 9;
        const double cx = b.x + b.width / 2;
        const double cy = b.bottom() - 6 - sh / 2;
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        // The gradient is a unit circle stretched by the square root of 2, which makes up for its
        // fade ending at 0.7. The horizontal radius is about 43.8, and 0.7 of that is 30.7, close
        // to half of 62.
        cairo_scale(cr, sw / 2 * M_SQRT2, sh / 2 * M_SQRT2);
        cairo_pattern_t* g = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
        cairo_pattern_add_color_stop_rgba(g, 0, 20 / 255.0, 30 / 255.0, 50 / 255.0, 0.3);
        cairo_pattern_add_color_stop_rgba(g, 0.7, 20 / 255.0, 30 / 255.0, 50 / 255.0, 0);
        cairo_set_source(cr, g);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        cairo_restore(cr);
    }

    // The frame: 80 x 64 at 2x with crisp pixels, mirrored unless the cat faces left.
    const PetAnimation& anim = scene_.animation();
    if (cairo_surface_t* sheet = sheets_[static_cast<int>(anim.sheet)]) {
        const PetRect s = sprite_rect(b);
        cairo_save(cr);
        cairo_translate(cr, s.x, s.y);
        if (scene_.mirrored()) {
            // Moves the origin to the right edge before flipping x, so the frame lands in the same
            // rectangle. At 2x, frame column 80 goes to 160 - 160 = 0.
            cairo_translate(cr, s.width, 0);
            cairo_scale(cr, -kSpriteScale, kSpriteScale);
        } else {
            cairo_scale(cr, kSpriteScale, kSpriteScale);
        }
        // The sheet holds its frames side by side, so the clip keeps the neighbours out.
        cairo_rectangle(cr, 0, 0, anim.frame_width, kPetFrameHeight);
        cairo_clip(cr);
        // Slides the sheet left until the current frame sits at the origin: frame 3 at 80 pixels
        // wide shifts it by -240.
        cairo_set_source_surface(cr, sheet, -scene_.frame() * anim.frame_width, 0);
        // The filter belongs to the current source pattern, so it has to be set after the source.
        // Nearest keeps enlarged pixels sharp.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // The sleep overlay: three bold letters drifting up and right.
    if (scene_.sleeping()) {
        static constexpr double kLeft[] = {0, 9, 20};
        static constexpr double kSize[] = {11, 14, 17};
        const double left = b.right() - 28 - 32;
        const double bottom = b.y + 10 + 30;
        for (int i = 0; i < 3; ++i) {
            auto look = scene_.zzz(i, now);
            if (!look || look->opacity <= 0) continue;
            PangoLayout* layout = text_layout(cr, kSize[i], PANGO_WEIGHT_BOLD);
            pango_layout_set_text(layout, "z", -1);
            const double th = text_box(layout).height;
            cairo_set_source_rgba(cr, 0x78 / 255.0, 0x96 / 255.0, 0xcd / 255.0,
                                  0xeb / 255.0 * look->opacity);
            // Pango draws from the top left of the layout, so the text height is subtracted to
            // give the three sizes a common bottom line before their drift is added.
            cairo_move_to(cr, left + kLeft[i] + look->x, bottom - th + look->y);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }

    // The action caption under the box.
    if (const double alpha = scene_.caption_opacity(now); alpha > 0) {
        PangoLayout* layout = caption_layout(cr, scene_.caption());
        const TextBox t = text_box(layout);
        const PetRect r = caption_rect(b, t.width, t.height);
        // Shadow, panel and text are painted into a group that is then faded as one. Fading each
        // part separately would let the shadow show through the panel more during the fade.
        cairo_push_group(cr);
        soft_shadow(cr, r, 10, 2, 8, 0.18);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.62);
        rounded_rect(cr, r.x, r.y, r.width, r.height, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x1d / 255.0, 0x23 / 255.0, 0x2c / 255.0);
        cairo_move_to(cr, r.x + kCaptionPadX - t.left, r.y + kCaptionPadY);
        pango_cairo_show_layout(cr, layout);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
        g_object_unref(layout);
    }

    // The speech bubble above the cat, with its tail pointing at it.
    if (const double alpha = scene_.bubble_opacity(now); alpha > 0) {
        PangoLayout* layout = bubble_layout(cr, scene_.bubble_text());
        const TextBox t = text_box(layout);
        const BubbleGeometry g = bubble_geometry(b, width, t.width, t.height);
        const PetRect& r = g.rect;
        cairo_push_group(cr);
        // Scaled from its bottom centre and lowered while it comes and goes.
        const double scale = scene_.bubble_scale(now);
        const double ox = r.x + r.width / 2, oy = r.bottom();
        // Moves the bottom centre to the origin, scales, and moves back, so that point stays put
        // apart from the vertical offset. At scale 0.5, a point 40 pixels above it ends up 20
        // above.
        cairo_translate(cr, ox, oy + scene_.bubble_offset_y(now));
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, -ox, -oy);
        soft_shadow(cr, r, 14, 4, 14, 0.2);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        rounded_rect(cr, r.x, r.y, r.width, r.height, 14);
        cairo_fill(cr);
        // The tail: a 10 px square turned 45 degrees at the bottom edge.
        cairo_save(cr);
        cairo_translate(cr, g.tail_x, r.bottom());
        cairo_rotate(cr, M_PI / 4);
        // Centred on the bottom edge, so the upper half merges with the bubble and the lower
        // corner sticks out by about 6 pixels after rounding.
        rounded_rect(cr, -5, -5, 10, 10, 2);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
        cairo_set_line_width(cr, 1);
        // A 1 px line is centred on its path, so the half-pixel inset keeps the whole border
        // inside the bubble's rectangle.
        rounded_rect(cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, 14);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0x1d / 255.0, 0x23 / 255.0, 0x2c / 255.0);
        // Centred text starts at t.left inside the layout, so that is subtracted to put the text
        // itself at the padding. The extra 1 leaves room for the border.
        cairo_move_to(cr, r.x + 1 + kBubblePadX - t.left, r.y + 1 + kBubblePadY);
        pango_cairo_show_layout(cr, layout);
        // Ending the group also restores the state saved when it began, so the bubble's scale and
        // offset do not reach the focus ring.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
        g_object_unref(layout);
    }

    // The keyboard focus ring, as the page draws it.
    if (gtk_widget_has_visible_focus(area_)) {
        // Painted last, 3 px outside the box, so it lies over everything else.
        cairo_set_source_rgba(cr, 87 / 255.0, 200 / 255.0, 189 / 255.0, 0.7);
        cairo_set_line_width(cr, 2);
        rounded_rect(cr, b.x - 3, b.y - 3, b.width + 6, b.height + 6, 16);
        cairo_stroke(cr);
    }
}

}  // namespace ruvo::platform
