// The screen capture, the pointer and the accessibility tree on one coordinate space: a
// translucent-capable (ARGB) GTK4 window is in the capture, with or without a compositor,
// exactly where its controls are listed; on two monitors a scaled dialog on the second one is
// clicked where it is while the first one is the one captured; and with the primary monitor
// away from the desktop's origin, the points of its picture are the points the pointer tools
// take and report and the points read_ui keeps for its controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "desktop_support.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/screen_tools.hpp"
#include "tools/desktop/ui_tools.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include "desktop_toolset.hpp"
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace ruvo::tools {
namespace {

using ruvo::testing::command_output;
using ruvo::testing::command_status;
using ruvo::testing::eventually;
using ruvo::testing::number_of;
using ruvo::testing::place_and_focus;
using ruvo::testing::window_of;
using namespace std::chrono_literals;

struct ScreenSpace : ruvo::testing::DesktopToolset {
    std::shared_ptr<UiControlList> controls = std::make_shared<UiControlList>();

    ScreenSpace() {
        register_screen_tools(registry, {.screen = screen, .data_dir = dir.path(), .vision = {}});
        register_input_tools(registry, input, screen, platform::Host{});
        register_ui_tools(registry, {.accessibility = a11y,
                                     .input = input,
                                     .clock = util::system_clock(),
                                     .controls = controls,
                                     .screen = screen});
    }
    // read_ui until `done` holds for the listing (programs build their trees as they start).
    std::string listing_where(const std::function<bool(const std::string&)>& done) {
        return testing::listing_where([&] { return call("read_ui"); }, done);
    }
    // The screen rectangle of the first element of the foreground window that is a `role`
    // named `name` or named `name` and a space and more.
    std::optional<platform::UiRect> rect_of(platform::UiRole role, const std::string& name) {
        std::optional<platform::UiRect> found;
        eventually(
            [&] {
                auto win = a11y->foreground_window(25);
                if (!win) return false;
                for (const auto& e : win->elements) {
                    if (e.role == role && !e.offscreen && e.rect &&
                        (e.name == name || e.name.rfind(name + " ", 0) == 0)) {
                        found = e.rect;
                        return true;
                    }
                }
                return false;
            },
            30s);
        return found;
    }
};

struct Rgb {
    int r, g, b;
};

Rgb pixel(const platform::RgbaImage& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The calculator's "=" key is its one orange control.
bool orange(const Rgb& c) {
    return c.r > 200 && c.g > 70 && c.g < 170 && c.b < 90;
}

TEST_F(ScreenSpace, ArgbWindowIsCapturedWhereItsControlsAreListedUnderAnyCompositor) {
    ruvo::testing::ChildProcess calc("/usr/bin/gnome-calculator", {}, testing::desktop_env(),
                                     dir.path());
    ASSERT_TRUE(place_and_focus(window_of(calc.pid()), 230, 140)) << calc.err();
    const auto equals = rect_of(platform::UiRole::Button, "=");
    const auto seven = rect_of(platform::UiRole::Button, "7");
    ASSERT_TRUE(equals && seven);
    const int ex = (equals->left + equals->right) / 2, ey = (equals->top + equals->bottom) / 2;
    const int sx = (seven->left + seven->right) / 2, sy = (seven->top + seven->bottom) / 2;

    struct Case {
        const char* name;
        std::vector<std::string> compositor;  // empty: none
    };
    const Case cases[] = {
        {"no compositor", {}},
        {"xcompmgr", {"/usr/bin/xcompmgr"}},
        {"picom", {"/usr/bin/picom", "--backend", "xrender"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ruvo::testing::ChildProcess> compositor;
        if (!c.compositor.empty()) {
            compositor.emplace(
                c.compositor.front(),
                std::vector<std::string>(c.compositor.begin() + 1, c.compositor.end()),
                testing::desktop_env(), dir.path());
            // A compositor announces itself by taking the compositing manager selection.
            ASSERT_TRUE(eventually([&] {
                return XGetSelectionOwner(keep_alive,
                                          XInternAtom(keep_alive, "_NET_WM_CM_S0", False)) != 0;
            })) << compositor->err();
        }
        Rgb at_equals{}, at_seven{};
        // The compositor paints the window a moment after it took over the screen.
        const bool seen = eventually([&] {
            auto monitors = screen->monitors();
            if (!monitors || monitors->empty()) return false;
            auto shot = screen->capture(monitors->front());
            if (!shot) return false;
            at_equals = pixel(*shot, ex, ey);
            at_seven = pixel(*shot, sx, sy);
            return orange(at_equals) && !orange(at_seven);
        });
        EXPECT_TRUE(seen) << "at " << ex << "," << ey << ": " << at_equals.r << " " << at_equals.g
                          << " " << at_equals.b << "; at " << sx << "," << sy << ": " << at_seven.r
                          << " " << at_seven.g << " " << at_seven.b;
        if (compositor) {
            compositor->stop(SIGTERM, 5s);
            EXPECT_TRUE(eventually([&] {
                return XGetSelectionOwner(keep_alive,
                                          XInternAtom(keep_alive, "_NET_WM_CM_S0", False)) == 0;
            }));
        }
    }
}

// Monitors laid over the one virtual screen for one test, removed afterwards.
class Monitors {
  public:
    explicit Monitors(Display* d) : d_(d) {}
    ~Monitors() {
        for (Atom name : names_) XRRDeleteMonitor(d_, DefaultRootWindow(d_), name);
        XSync(d_, False);
    }
    Monitors(const Monitors&) = delete;
    Monitors& operator=(const Monitors&) = delete;

    void add(const char* name, int x, int y, int width, int height, bool primary) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
        m->name = XInternAtom(d_, name, False);
        m->x = x;
        m->y = y;
        m->width = width;
        m->height = height;
        m->mwidth = width / 4;
        m->mheight = height / 4;
        m->primary = primary ? True : False;
        m->automatic = False;
        XRRSetMonitor(d_, DefaultRootWindow(d_), m);
        names_.push_back(m->name);
        XRRFreeMonitors(m);
        XSync(d_, False);
    }

  private:
    Display* d_;
    std::vector<Atom> names_;
};

TEST_F(ScreenSpace, TwoMonitorsAndAScaledDialogShareOneCoordinateSpace) {
    Monitors monitors(keep_alive);
    // The second monitor is listed first by the server, to show the primary is what counts.
    monitors.add("SIDE", 800, 0, 480, 600, false);
    monitors.add("MAIN", 0, 0, 800, 800, true);

    // The capture is of the primary monitor, pixel for pixel.
    auto captured = call("capture_screen");
    ASSERT_TRUE(captured.ok()) << captured.error().message;
    EXPECT_TRUE(std::regex_search(*captured, std::regex(R"(\(800x800\))"))) << *captured;

    // The pointer goes where asked on the second monitor, as the server sees it too.
    ASSERT_TRUE(call("move_mouse", {{"x", 1100}, {"y", 500}}).ok());
    auto pos = call("get_cursor_position");
    ASSERT_TRUE(pos.ok()) << pos.error().message;
    EXPECT_EQ(*pos, "Cursor is at x=1100, y=500.");
    EXPECT_THAT(command_output("xdotool getmouselocation"), ::testing::StartsWith("x:1100 y:500 "));

    // A dialog at scale 2 on the second monitor is clicked on its button there.
    auto env = testing::desktop_env();
    env["GDK_SCALE"] = "2";
    ruvo::testing::ChildProcess dialog("/usr/bin/zenity", {"--question", "--text=Side?"}, env,
                                       dir.path());
    ASSERT_TRUE(place_and_focus(window_of(dialog.pid()), 850, 250)) << dialog.err();
    const auto no = rect_of(platform::UiRole::Button, "No");
    ASSERT_TRUE(no);
    EXPECT_GE(no->left, 850);
    auto listing = call("read_ui");
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*listing, m, std::regex(R"((\d+): \[Button\] No\n)")))
        << *listing;
    ASSERT_TRUE(call("click_ui", {{"index", std::stoi(m[1])}}).ok());
    EXPECT_EQ(dialog.wait(10s), 1) << *listing;
}

// The middle of the pixels of the capture that pass `is`; nullopt when none does.
template <class Pred>
std::optional<platform::PhysicalPoint> middle_of(const platform::RgbaImage& image, Pred is) {
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!is(pixel(image, x, y))) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return platform::PhysicalPoint{(left + right) / 2, (top + bottom) / 2};
}

TEST_F(ScreenSpace, PrimaryMonitorAwayFromTheOriginLendsItsPictureToPointerAndControls) {
    Monitors monitors(keep_alive);
    monitors.add("SIDE", 0, 0, 640, 800, false);
    monitors.add("MAIN", 640, 0, 640, 800, true);
    ruvo::testing::ChildProcess calc("/usr/bin/gnome-calculator", {}, testing::desktop_env(),
                                     dir.path());
    // On the primary monitor, 60,40 from its corner.
    ASSERT_TRUE(place_and_focus(window_of(calc.pid()), 700, 40)) << calc.err();
    std::string listing = listing_where([](const std::string& l) {
        for (const char* key : {"7", "+", "2", "="})
            if (number_of(l, "Button", key) < 0) return false;
        return true;
    });
    const int equals_number = number_of(listing, "Button", "=");
    const int seven_number = number_of(listing, "Button", "7");
    ASSERT_GE(equals_number, 0) << listing;
    ASSERT_GE(seven_number, 0) << listing;
    std::size_t listed = 0;
    const auto equals = controls->at(equals_number, &listed);
    const auto seven = controls->at(seven_number, &listed);
    ASSERT_TRUE(equals && seven);

    // Each control is kept at its own pixels of the picture the screen tools take.
    auto shot = capture_first_monitor(*screen, dir.path() / "shots");
    ASSERT_TRUE(shot.ok()) << shot.error().message;
    ASSERT_EQ(shot->width, 640);
    ASSERT_TRUE(equals->x >= 0 && equals->x < shot->width && equals->y >= 0 &&
                equals->y < shot->height)
        << equals->x << "," << equals->y;
    const Rgb at_equals = pixel(*shot, equals->x, equals->y);
    EXPECT_TRUE(orange(at_equals)) << equals->x << "," << equals->y << ": " << at_equals.r << " "
                                   << at_equals.g << " " << at_equals.b;
    EXPECT_FALSE(orange(pixel(*shot, seven->x, seven->y))) << seven->x << "," << seven->y;

    // click_ui lands on the controls: 7 + 2 ...
    for (const char* key : {"7", "+", "2"}) {
        auto clicked = call("click_ui", {{"index", number_of(listing, "Button", key)}});
        ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    }
    // ... and "=" is pressed where the picture shows it, by move_mouse and click.
    const auto seen = middle_of(*shot, orange);
    ASSERT_TRUE(seen);
    const std::string x = std::to_string(seen->x), y = std::to_string(seen->y);
    auto moved = call("move_mouse", {{"x", seen->x}, {"y", seen->y}});
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    auto pos = call("get_cursor_position");
    ASSERT_TRUE(pos.ok()) << pos.error().message;
    EXPECT_EQ(*pos, "Cursor is at x=" + x + ", y=" + y + ".");
    // The server has the pointer on the primary monitor, 640 pixels right of the origin.
    EXPECT_THAT(command_output("xdotool getmouselocation"),
                ::testing::StartsWith("x:" + std::to_string(seen->x + 640) + " y:" + y + " "));
    ASSERT_TRUE(call("click").ok());
    listing = listing_where(
        [](const std::string& l) { return l.find("• 7+2\n• =\n• 9\n") != std::string::npos; });
    EXPECT_THAT(listing, ::testing::HasSubstr("• 9\n"));
}

}  // namespace
}  // namespace ruvo::tools
