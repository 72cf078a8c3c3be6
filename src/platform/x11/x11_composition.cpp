#include "platform/x11/x11_composition.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_display.hpp"

namespace ruvo::platform {
namespace {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    Box meet(const Box& o) const {
        const int left = std::max(x, o.x), top = std::max(y, o.y);
        const int right = std::min(x + width, o.x + o.width);
        const int bottom = std::min(y + height, o.y + o.height);
        return {left, top, right - left, bottom - top};
    }
};

struct ImageFree {
    void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

// Premultiplied red, green, blue, alpha: what the compositor blends.
struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Only the usual layout is read here: 8-bit red, green and blue (and alpha, 32 bits deep) in
// 32-bit little-endian words. A pixmap's image carries no colour masks: those of the visual
// the contents were drawn for say what its pixels mean.
bool usual_visual(const Visual* v) {
    return v != nullptr && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
           v->blue_mask == 0xFF;
}
bool readable(const XImage* img) {
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
           (img->depth == 24 || img->depth == 32);
}

Pixel pixel_at(const XImage* img, int x, int y, bool has_alpha) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(img->data) +
                    static_cast<std::size_t>(y) * img->bytes_per_line +
                    static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0], has_alpha ? p[3] : std::uint8_t{255}};
}

// `src` over `dst`, both premultiplied.
void over(Pixel& dst, const Pixel& src) {
    if (src.a == 255) {
        dst = src;
        return;
    }
    if (src.a == 0) return;
    const int keep = 255 - src.a;
    auto mix = [keep](std::uint8_t s, std::uint8_t d) {
        return static_cast<std::uint8_t>(std::min(255, s + (d * keep + 127) / 255));
    };
    dst = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
}

// The contents of `drawable` over `part` (coordinates inside it), or nothing on an error.
ImagePtr read(Display* d, Drawable drawable, const Box& part) {
    ErrorTrap trap(d);
    ImagePtr img(XGetImage(d, drawable, part.x, part.y, static_cast<unsigned>(part.width),
                           static_cast<unsigned>(part.height), AllPlanes, ZPixmap));
    if (trap.sync(d) != 0 || !img || !readable(img.get())) return nullptr;
    return img;
}

// The part `part` (coordinates inside the window) of a top-level window's contents as the
// compositor keeps them off screen: nothing when they are not kept, a null image when they
// cannot be read (the window went or changed size meanwhile).
std::optional<ImagePtr> kept_contents(Display* d, Window w, const Box& part) {
    Pixmap pixmap = 0;
    {
        ErrorTrap trap(d);
        pixmap = XCompositeNameWindowPixmap(d, w);
        if (trap.sync(d) != 0) return std::nullopt;
    }
    ImagePtr img = read(d, pixmap, part);
    XFreePixmap(d, pixmap);
    return img;
}

// The desktop's background picture, as desktops publish it for compositors.
std::optional<Pixmap> root_picture(Display* d, Window root) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom prop = XInternAtom(d, name, True);
        if (prop == 0) continue;
        if (XGetWindowProperty(d, root, prop, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                               &after, &data) != Success)
            continue;
        std::optional<Pixmap> found;
        if (data != nullptr && type == XA_PIXMAP && format == 32 && count == 1)
            found = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr) XFree(data);
        if (found && *found != 0) return found;
    }
    return std::nullopt;
}

// The child of the root that holds `w` (its window manager's frame, or itself).
Window top_level_of(Display* d, Window root, Window w) {
    for (;;) {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        ErrorTrap trap(d);
        const Status ok = XQueryTree(d, w, &r, &parent, &kids, &n);
        if (kids != nullptr) XFree(kids);
        if (trap.sync(d) != 0 || ok == 0) return 0;
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

struct Placed {
    Window id = 0;
    Box outer;  // in root coordinates, border included: what the window's pixmap holds
    bool alpha = false;
    bool usual = false;  // its pixels are in the layout read here
};

std::optional<Placed> placed(Display* d, Window w) {
    XWindowAttributes a{};
    ErrorTrap trap(d);
    const Status ok = XGetWindowAttributes(d, w, &a);
    if (trap.sync(d) != 0 || ok == 0) return std::nullopt;
    if (a.map_state != IsViewable || a.c_class == InputOnly) return std::nullopt;
    return Placed{w,
                  {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width},
                  a.depth == 32,
                  usual_visual(a.visual)};
}

util::Error cannot(const std::string& why) {
    return util::Error("cannot compose the screen beneath the window: " + why);
}

}  // namespace

util::Result<void> paint_beneath(Display* d, Window window, const MonitorInfo& area,
                                 RgbaImage& shot) {
    if (shot.width != area.size.width || shot.height != area.size.height)
        return cannot("the picture is not of the area");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XCompositeQueryExtension(d, &event_base, &error_base) == False ||
        XCompositeQueryVersion(d, &major, &minor) == 0 || (major == 0 && minor < 2))
        return cannot("the display has no composite extension");
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
    if (XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) == 0)
        return cannot("no compositing manager runs");

    const Window own = top_level_of(d, root, window);
    if (own == 0) return cannot("the window is gone");
    const auto self = placed(d, own);
    if (!self) return {};  // not on screen: the read already shows what is beneath
    if (!self->usual || !usual_visual(DefaultVisual(d, screen)))
        return cannot("the display's pixels are laid out in an unusual way");
    const Box picture{area.position.x, area.position.y, area.size.width, area.size.height};
    const Box region = self->outer.meet(picture);
    if (region.empty()) return {};

    // Which pixels the window draws on at all: where it is fully transparent the read
    // already shows what lies beneath.
    auto own_contents = kept_contents(
        d, own, {region.x - self->outer.x, region.y - self->outer.y, region.width, region.height});
    if (!own_contents) return cannot("the window's contents are not kept off screen");
    ImagePtr own_image = std::move(*own_contents);
    if (!own_image) return cannot("the window's contents cannot be read");

    const std::size_t count = static_cast<std::size_t>(region.width) * region.height;
    std::vector<Pixel> beneath(count);
    if (auto bg = root_picture(d, root)) {
        Window r = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        bool known = false;
        {
            ErrorTrap trap(d);
            const Status ok = XGetGeometry(d, *bg, &r, &x, &y, &w, &h, &border, &depth);
            known = trap.sync(d) == 0 && ok != 0 && w > 0 && h > 0;
        }
        if (known) {
            // The picture tiles the root; read once over the region when it covers it, else
            // whole (desktops publish screen-sized pictures; small tiles are cheap).
            const Box whole{0, 0, static_cast<int>(w), static_cast<int>(h)};
            const bool covers = region.meet(whole).width == region.width &&
                                region.meet(whole).height == region.height;
            const Box part = covers ? region : whole;
            if (ImagePtr tile = read(d, *bg, part)) {
                for (int y2 = 0; y2 < region.height; ++y2) {
                    for (int x2 = 0; x2 < region.width; ++x2) {
                        const int tx = covers ? x2 : (region.x + x2) % part.width;
                        const int ty = covers ? y2 : (region.y + y2) % part.height;
                        beneath[static_cast<std::size_t>(y2) * region.width + x2] =
                            pixel_at(tile.get(), tx, ty, false);
                    }
                }
            }
        }
    }

    // Every other window over the region, bottom to top (those above this one too: they are
    // on screen over what it covers).
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &r, &parent, &kids, &n) == 0) return cannot("no window list");
    std::vector<Window> stack(kids, kids + n);
    if (kids != nullptr) XFree(kids);
    for (const Window w : stack) {
        if (w == own) continue;
        const auto other = placed(d, w);
        if (!other) continue;
        const Box part = other->outer.meet(region);
        if (part.empty()) continue;
        if (!other->usual) return cannot("a window's pixels are laid out in an unusual way");
        auto contents = kept_contents(
            d, w, {part.x - other->outer.x, part.y - other->outer.y, part.width, part.height});
        if (!contents) return cannot("a window's contents are not kept off screen");
        ImagePtr img = std::move(*contents);
        // Gone or resized between the list and the read: judged as not there.
        if (!img) continue;
        for (int y = 0; y < part.height; ++y) {
            Pixel* row = beneath.data() +
                         static_cast<std::size_t>(part.y - region.y + y) * region.width +
                         (part.x - region.x);
            for (int x = 0; x < part.width; ++x)
                over(row[x], pixel_at(img.get(), x, y, other->alpha));
        }
    }

    // Only once every pixel is known is the picture changed.
    for (std::size_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(i % region.width), y = static_cast<int>(i / region.width);
        if (pixel_at(own_image.get(), x, y, self->alpha).a != 0 && beneath[i].a != 255)
            return cannot("part of the desktop beneath has nothing on it and no background");
    }
    for (int y = 0; y < region.height; ++y) {
        std::uint8_t* out =
            shot.pixels.data() + (static_cast<std::size_t>(region.y - picture.y + y) * shot.width +
                                  (region.x - picture.x)) *
                                     4;
        for (int x = 0; x < region.width; ++x, out += 4) {
            if (pixel_at(own_image.get(), x, y, self->alpha).a == 0) continue;
            const Pixel& p = beneath[static_cast<std::size_t>(y) * region.width + x];
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
            out[3] = 255;
        }
    }
    return {};
}

}  // namespace ruvo::platform
