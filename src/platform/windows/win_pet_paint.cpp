#include "platform/windows/win_pet_paint.hpp"

#include <png.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pet_sheets.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::platform {

namespace win {
namespace {

constexpr Rgb kInk{0x1d, 0x23, 0x2c};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kShadow{20, 30, 50};

std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// The signed distance from (px, py) to a rounded rectangle's edge (negative inside).
double rounded_distance(double px, double py, double x, double y, double w, double h, double r) {
    r = std::clamp(r, 0.0, std::min(w, h) / 2);
    const double cx = x + w / 2, cy = y + h / 2;
    const double qx = std::abs(px - cx) - (w / 2 - r);
    const double qy = std::abs(py - cy) - (h / 2 - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Runs `fn(px, py)` for every canvas pixel whose centre may lie within `grow` of the box.
template <class Fn>
void each_pixel_near(const Canvas& c, double x, double y, double w, double h, double grow, Fn fn) {
    const int x0 = std::max(0, static_cast<int>(std::floor(x - grow)));
    const int y0 = std::max(0, static_cast<int>(std::floor(y - grow)));
    const int x1 = std::min(c.width, static_cast<int>(std::ceil(x + w + grow)) + 1);
    const int y1 = std::min(c.height, static_cast<int>(std::ceil(y + h + grow)) + 1);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) fn(px, py);
}

// Bilinear read of a premultiplied canvas at a fractional place (outside: transparent).
Pixel sample(const Canvas& c, double fx, double fy) {
    fx -= 0.5;
    fy -= 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int x = x0 + i, y = y0 + j;
            if (x < 0 || y < 0 || x >= c.width || y >= c.height) continue;
            const double wgt = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
            const Pixel p = c.at(x, y);
            for (int k = 0; k < 4; ++k) acc[k] += wgt * ((p >> (8 * k)) & 0xff);
        }
    }
    Pixel out = 0;
    for (int k = 0; k < 4; ++k)
        out |= static_cast<Pixel>(std::clamp(std::lround(acc[k]), 0L, 255L)) << (8 * k);
    return out;
}

Pixel scaled(Pixel p, double alpha) {
    if (alpha >= 1) return p;
    Pixel out = 0;
    for (int k = 0; k < 4; ++k)
        out |= static_cast<Pixel>(std::lround(((p >> (8 * k)) & 0xff) * alpha)) << (8 * k);
    return out;
}

SpriteSheet sheet_or_empty(PngBytes png) {
    auto sheet = decode_sheet(png.data, png.size);
    return sheet ? std::move(*sheet) : SpriteSheet{};
}

}  // namespace

Pixel premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto mul = [a](std::uint8_t c) { return static_cast<Pixel>((c * a + 127) / 255); };
    return (static_cast<Pixel>(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

Pixel over(Pixel dst, Pixel src) {
    const Pixel sa = src >> 24;
    if (sa == 255) return src;
    if (sa == 0 && (src & 0xffffff) == 0) return dst;
    Pixel out = 0;
    for (int k = 0; k < 4; ++k) {
        const Pixel s = (src >> (8 * k)) & 0xff;
        const Pixel d = (dst >> (8 * k)) & 0xff;
        out |= std::min<Pixel>(255, s + (d * (255 - sa) + 127) / 255) << (8 * k);
    }
    return out;
}

void Canvas::blend(int x, int y, Rgb colour, double alpha) {
    if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
    Pixel& d = px[static_cast<std::size_t>(y) * width + x];
    d = over(d, premultiply(colour.r, colour.g, colour.b, to_byte(std::min(alpha, 1.0))));
}

util::Result<SpriteSheet> decode_sheet(const unsigned char* data, std::size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return util::Error(std::string("could not read the sprite sheet: ") + image.message);
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> bgra(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return util::Error(std::string("could not read the sprite sheet: ") + image.message);
    }
    SpriteSheet sheet;
    sheet.width = static_cast<int>(image.width);
    sheet.height = static_cast<int>(image.height);
    sheet.px.resize(static_cast<std::size_t>(sheet.width) * sheet.height);
    for (std::size_t i = 0; i < sheet.px.size(); ++i) {
        const std::uint8_t* p = &bgra[i * 4];
        sheet.px[i] = premultiply(p[2], p[1], p[0], p[3]);
    }
    return sheet;
}

const std::array<SpriteSheet, kPetSheetCount>& embedded_sheets() {
    static const std::array<SpriteSheet, kPetSheetCount> sheets{
        sheet_or_empty(pet_sheet_png(PetSheet::Idle)),
        sheet_or_empty(pet_sheet_png(PetSheet::Walk)), sheet_or_empty(pet_sheet_png(PetSheet::Run)),
        sheet_or_empty(pet_sheet_png(PetSheet::Jump)),
        sheet_or_empty(pet_sheet_png(PetSheet::Attack))};
    return sheets;
}

void draw_frame(Canvas& canvas, const SpriteSheet& sheet, int frame, int frame_width, int dest_x,
                int dest_y, int factor, bool mirrored) {
    if (sheet.px.empty() || factor < 1) return;
    const int first = frame * frame_width;
    if (first < 0 || first + frame_width > sheet.width) return;
    const int w = frame_width * factor, h = sheet.height * factor;
    for (int dy = std::max(0, -dest_y); dy < h && dest_y + dy < canvas.height; ++dy) {
        const int sy = dy / factor;
        for (int dx = std::max(0, -dest_x); dx < w && dest_x + dx < canvas.width; ++dx) {
            int sx = dx / factor;
            if (mirrored) sx = frame_width - 1 - sx;
            const Pixel s = sheet.px[static_cast<std::size_t>(sy) * sheet.width + first + sx];
            if (s == 0) continue;
            Pixel& d =
                canvas.px[static_cast<std::size_t>(dest_y + dy) * canvas.width + dest_x + dx];
            d = over(d, s);
        }
    }
}

void fill_rounded(Canvas& c, double x, double y, double w, double h, double radius, Rgb colour,
                  double alpha) {
    each_pixel_near(c, x, y, w, h, 1, [&](int px, int py) {
        const double d = rounded_distance(px + 0.5, py + 0.5, x, y, w, h, radius);
        const double cover = std::clamp(0.5 - d, 0.0, 1.0);
        if (cover > 0) c.blend(px, py, colour, alpha * cover);
    });
}

void stroke_rounded(Canvas& c, double x, double y, double w, double h, double radius,
                    double line_width, Rgb colour, double alpha) {
    const double half = line_width / 2;
    each_pixel_near(c, x, y, w, h, half + 1, [&](int px, int py) {
        const double d = rounded_distance(px + 0.5, py + 0.5, x, y, w, h, radius);
        const double cover = std::clamp(half + 0.5 - std::abs(d), 0.0, 1.0);
        if (cover > 0) c.blend(px, py, colour, alpha * cover);
    });
}

void soft_shadow(Canvas& c, double x, double y, double w, double h, double radius, double dy,
                 double blur, double alpha) {
    const int layers = std::max(1, static_cast<int>(blur / 2));
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers / 2;
        fill_rounded(c, x - grow, y + dy - grow, w + 2 * grow, h + 2 * grow, radius + grow, kShadow,
                     alpha / layers);
    }
}

void ground_shadow(Canvas& c, double cx, double cy, double w, double h) {
    // A radial gradient over the ellipse's circumscribed one (radius times the square root of 2).
    const double rx = w / 2 * std::sqrt(2.0), ry = h / 2 * std::sqrt(2.0);
    each_pixel_near(c, cx - rx, cy - ry, 2 * rx, 2 * ry, 1, [&](int px, int py) {
        const double nx = (px + 0.5 - cx) / rx, ny = (py + 0.5 - cy) / ry;
        const double d = std::hypot(nx, ny);
        if (d >= 0.7) return;
        c.blend(px, py, kShadow, 0.3 * (1 - d / 0.7));
    });
}

void composite(Canvas& dst, const Canvas& src, double alpha, double ox, double oy, double scale,
               double dy) {
    if (alpha <= 0 || scale <= 0) return;
    const bool plain = scale == 1 && dy == 0;
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            Pixel s = 0;
            if (plain) {
                if (x < src.width && y < src.height) s = src.at(x, y);
            } else {
                const double sx = (x + 0.5 - ox) / scale + ox;
                const double sy = (y + 0.5 - oy - dy) / scale + oy;
                s = sample(src, sx, sy);
            }
            if (s == 0) continue;
            Pixel& d = dst.px[static_cast<std::size_t>(y) * dst.width + x];
            d = over(d, scaled(s, alpha));
        }
    }
}

TextMask render_text(const std::string& utf8, const TextStyle& style) {
    TextMask mask;
    const std::wstring text = os::win::utf16_of(utf8);
    if (text.empty()) return mask;
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return mask;
    // Segoe UI is on every Windows since Vista; the font mapper picks its nearest elsewhere.
    HFONT font =
        ::CreateFontW(-std::max(1, static_cast<int>(std::lround(style.px))), 0, 0, 0, style.weight,
                      FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                      ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    HGDIOBJ old_font = ::SelectObject(dc, font);
    UINT flags = DT_NOPREFIX;
    if (style.layout == TextLayout::WrapCentred) {
        flags |= DT_WORDBREAK | DT_CENTER | DT_EDITCONTROL;
    } else {
        flags |= DT_SINGLELINE | DT_END_ELLIPSIS;
    }
    const int limit = style.max_width > 0 ? style.max_width : 100000;
    RECT r{0, 0, limit, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags | DT_CALCRECT);
    const int w = std::clamp(static_cast<int>(r.right - r.left), 0, limit);
    const int h = std::max(0, static_cast<int>(r.bottom - r.top));
    if (w > 0 && h > 0) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;  // top-down
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap && bits) {
            HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
            std::memset(bits, 0, static_cast<std::size_t>(w) * h * 4);
            // White on black: each pixel's brightness is how much of it the glyphs cover.
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, RGB(255, 255, 255));
            RECT box{0, 0, w, h};
            ::GdiFlush();
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags);
            ::GdiFlush();
            mask.width = w;
            mask.height = h;
            mask.coverage.resize(static_cast<std::size_t>(w) * h);
            const auto* p = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0; i < mask.coverage.size(); ++i)
                mask.coverage[i] = std::max({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]});
            ::SelectObject(dc, old_bitmap);
        }
        if (bitmap) ::DeleteObject(bitmap);
    }
    ::SelectObject(dc, old_font);
    ::DeleteObject(font);
    ::DeleteDC(dc);
    return mask;
}

void draw_mask(Canvas& c, const TextMask& mask, int x, int y, Rgb colour, double alpha) {
    for (int my = 0; my < mask.height; ++my) {
        for (int mx = 0; mx < mask.width; ++mx) {
            const std::uint8_t cover =
                mask.coverage[static_cast<std::size_t>(my) * mask.width + mx];
            if (cover != 0) c.blend(x + mx, y + my, colour, alpha * cover / 255.0);
        }
    }
}

const TextMask& ScenePainter::text(std::optional<std::pair<std::string, TextStyle>>& key_slot,
                                   TextMask& slot, const std::string& text,
                                   const TextStyle& style) {
    if (!key_slot || key_slot->first != text || !(key_slot->second == style)) {
        slot = render_text(text, style);
        key_slot = std::pair{text, style};
    }
    return slot;
}

void ScenePainter::paint(Canvas& canvas, const PetScene& scene, std::int64_t now, double s,
                         bool focus_ring) {
    canvas.clear();
    const double lw = canvas.width / s, lh = canvas.height / s;
    const PetRect b = pet_box(lw, lh);

    // The ground shadow: an ellipse 62 x 9, 6 px above the box's bottom.
    ground_shadow(canvas, (b.x + b.width / 2) * s, (b.bottom() - 6 - 4.5) * s, 62 * s, 9 * s);

    // The frame at a whole factor, mirrored unless the cat faces left.
    const PetAnimation& anim = scene.animation();
    const SpriteSheet& sheet = sheets_[static_cast<int>(anim.sheet)];
    const PixelRect sprite = sprite_pixels(to_pixels(b, s), anim.frame_width, s);
    draw_frame(canvas, sheet, scene.frame(), anim.frame_width, sprite.x, sprite.y, sprite_factor(s),
               scene.mirrored());

    // The sleep overlay: three bold letters drifting up and right.
    if (scene.sleeping()) {
        static constexpr double kLeft[] = {0, 9, 20};
        static constexpr double kSize[] = {11, 14, 17};
        const double left = b.right() - 28 - 32;
        const double bottom = b.y + 10 + 30;
        for (int i = 0; i < 3; ++i) {
            auto look = scene.zzz(i, now);
            if (!look || look->opacity <= 0) continue;
            const TextMask& z = text(zzz_key_[i], zzz_[i], "z", {kSize[i] * s, 700, 0});
            draw_mask(canvas, z, to_physical(left + kLeft[i] + look->x, s),
                      to_physical(bottom + look->y, s) - z.height, Rgb{0x78, 0x96, 0xcd},
                      0xeb / 255.0 * look->opacity);
        }
    }

    // The action caption under the box.
    if (const double alpha = scene.caption_opacity(now); alpha > 0) {
        const TextMask& t = text(
            caption_key_, caption_, scene.caption(),
            {kCaptionFontPx * s, 400, to_physical(kCaptionTextMax, s), TextLayout::OneLineCut});
        const PetRect r = caption_rect(b, t.width / s, t.height / s);
        group_ = Canvas(canvas.width, canvas.height);
        soft_shadow(group_, r.x * s, r.y * s, r.width * s, r.height * s, 10 * s, 2 * s, 8 * s,
                    0.18);
        fill_rounded(group_, r.x * s, r.y * s, r.width * s, r.height * s, 10 * s, kWhite, 0.62);
        draw_mask(group_, t, to_physical(r.x + kCaptionPadX, s), to_physical(r.y + kCaptionPadY, s),
                  kInk, 1);
        composite(canvas, group_, alpha);
    }

    // The speech bubble above the cat, its tail pointing at it.
    if (const double alpha = scene.bubble_opacity(now); alpha > 0) {
        const TextMask& t =
            text(bubble_key_, bubble_, scene.bubble_text(),
                 {kBubbleFontPx * s, 600, to_physical(kBubbleTextMax, s), TextLayout::WrapCentred});
        const BubbleGeometry g = bubble_geometry(b, lw, t.width / s, t.height / s);
        const PetRect& r = g.rect;
        group_ = Canvas(canvas.width, canvas.height);
        soft_shadow(group_, r.x * s, r.y * s, r.width * s, r.height * s, 14 * s, 4 * s, 14 * s,
                    0.2);
        fill_rounded(group_, r.x * s, r.y * s, r.width * s, r.height * s, 14 * s, kWhite, 0.9);
        // The tail: a 10 px square turned 45 degrees, centred on the bottom edge.
        {
            const double cx = g.tail_x * s, cy = r.bottom() * s, half = 5 * s, radius = 2 * s;
            each_pixel_near(group_, cx - 1.5 * half, cy - 1.5 * half, 3 * half, 3 * half, 1,
                            [&](int px, int py) {
                                const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
                                const double u = (dx + dy) / std::sqrt(2.0);
                                const double v = (dy - dx) / std::sqrt(2.0);
                                const double d = rounded_distance(u, v, -half, -half, 2 * half,
                                                                  2 * half, radius);
                                const double cover = std::clamp(0.5 - d, 0.0, 1.0);
                                if (cover > 0) group_.blend(px, py, kWhite, 0.9 * cover);
                            });
        }
        stroke_rounded(group_, r.x * s + 0.5, r.y * s + 0.5, r.width * s - 1, r.height * s - 1,
                       14 * s, 1, kWhite, 0.55);
        draw_mask(group_, t, to_physical(r.x + 1 + kBubblePadX, s),
                  to_physical(r.y + 1 + kBubblePadY, s), kInk, 1);
        // Scaled from its bottom centre and lowered while it comes and goes.
        composite(canvas, group_, alpha, (r.x + r.width / 2) * s, r.bottom() * s,
                  scene.bubble_scale(now), scene.bubble_offset_y(now) * s);
    }

    // The keyboard focus ring, as the page draws it.
    if (focus_ring) {
        stroke_rounded(canvas, (b.x - 3) * s, (b.y - 3) * s, (b.width + 6) * s, (b.height + 6) * s,
                       16 * s, 2 * s, Rgb{87, 200, 189}, 0.7);
    }
}

}  // namespace win
}  // namespace ruvo::platform
