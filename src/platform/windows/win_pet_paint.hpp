#pragma once
// The cat's look painted into memory for a layered window: 32-bit pixels with premultiplied
// alpha (what UpdateLayeredWindow blends), the sprite sheets decoded from their PNG files,
// the shapes with soft edges and the texts drawn by GDI as coverage masks, so that their
// edges are blended by alpha rather than against a background colour.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pet_scene.hpp"
#include "platform/windows/win_pet_geometry.hpp"
#include "util/result.hpp"

namespace ruvo::platform::win {

// One pixel as the DIB holds it: 0xAARRGGBB, colour already multiplied by alpha.
using Pixel = std::uint32_t;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// A straight (unmultiplied) colour with its alpha, premultiplied.
Pixel premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// `src` over `dst`, both premultiplied.
Pixel over(Pixel dst, Pixel src);
inline std::uint8_t alpha_of(Pixel p) {
    return static_cast<std::uint8_t>(p >> 24);
}

// Pixels top-down, rows `width` long.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Pixel> px;
    Canvas() = default;
    Canvas(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w) * h, 0) {}
    Pixel at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
    // `colour` at `alpha` (0..1) over the pixel, where it lies on the canvas.
    void blend(int x, int y, Rgb colour, double alpha);
    void clear() { std::fill(px.begin(), px.end(), 0); }
};

// A sprite sheet, premultiplied.
struct SpriteSheet {
    int width = 0;
    int height = 0;
    std::vector<Pixel> px;
};
util::Result<SpriteSheet> decode_sheet(const unsigned char* png, std::size_t size);
// The sheets embedded in the program, by PetSheet; one that cannot be read stays empty.
const std::array<SpriteSheet, kPetSheetCount>& embedded_sheets();

// Frame `frame` of the sheet (frames side by side, `frame_width` wide, the sheet's height
// tall) at `dest` (its top left), each sprite pixel a `factor` x `factor` block; mirrored
// left to right when asked.
void draw_frame(Canvas& canvas, const SpriteSheet& sheet, int frame, int frame_width, int dest_x,
                int dest_y, int factor, bool mirrored);

// Shapes, in canvas pixels with fractional edges.
void fill_rounded(Canvas& c, double x, double y, double w, double h, double radius, Rgb colour,
                  double alpha);
void stroke_rounded(Canvas& c, double x, double y, double w, double h, double radius,
                    double line_width, Rgb colour, double alpha);
// A drop shadow under a rounded rectangle: layers growing outwards, fading.
void soft_shadow(Canvas& c, double x, double y, double w, double h, double radius, double dy,
                 double blur, double alpha);
// The ground shadow: an ellipse `w` x `h` centred at (cx, cy), 30 % dark in the middle and
// gone at 70 % of its radius.
void ground_shadow(Canvas& c, double cx, double cy, double w, double h);
// `src` over `dst` at `alpha`, scaled by `scale` about (ox, oy) and then moved down by `dy`
// (the bubble coming and going).
void composite(Canvas& dst, const Canvas& src, double alpha, double ox = 0, double oy = 0,
               double scale = 1, double dy = 0);

// Text as GDI lays it out and draws it (grey-scale antialiasing): how much of each pixel the
// glyphs cover.
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};
enum class TextLayout { OneLineCut, WrapCentred };
struct TextStyle {
    double px = 11;     // the font's size (em height) in canvas pixels
    int weight = 400;   // 400 regular, 600 semibold, 700 bold
    int max_width = 0;  // wider lines wrap or end in "…"; 0: no limit
    TextLayout layout = TextLayout::OneLineCut;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};
TextMask render_text(const std::string& utf8, const TextStyle& style);
// The mask at (x, y) in `colour`, its coverage scaled by `alpha`.
void draw_mask(Canvas& c, const TextMask& mask, int x, int y, Rgb colour, double alpha);

// Everything painted from the scene at one moment, for a window of the canvas's size at
// `scale`. The texts are laid out once per text and scale and kept.
class ScenePainter {
  public:
    // `sheets` by PetSheet; they must outlive the painter.
    explicit ScenePainter(const std::array<SpriteSheet, kPetSheetCount>& sheets)
        : sheets_(sheets) {}
    void paint(Canvas& canvas, const PetScene& scene, std::int64_t now, double scale,
               bool focus_ring);

  private:
    const TextMask& text(std::optional<std::pair<std::string, TextStyle>>& key_slot, TextMask& slot,
                         const std::string& text, const TextStyle& style);

    const std::array<SpriteSheet, kPetSheetCount>& sheets_;
    std::optional<std::pair<std::string, TextStyle>> caption_key_, bubble_key_;
    TextMask caption_, bubble_;
    std::array<std::optional<std::pair<std::string, TextStyle>>, 3> zzz_key_;
    std::array<TextMask, 3> zzz_;
    Canvas group_;
};

}  // namespace ruvo::platform::win
