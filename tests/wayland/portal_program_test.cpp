// The real program, headless, on a real Wayland desktop, driven through its bridge with a
// scripted model: what it captures is the screen the user sees, and its pointer and keys reach
// a Wayland window. On mutter the user answers the consent dialogs the first time (screen
// sharing is then kept in the data folder); on sway nothing is asked.

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "bridge_session.hpp"
#include "portal_peers.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using namespace platform::portal_peers;
using util::Json;
namespace fs = std::filesystem;

// The box of the pixels of one of the probe's colours.
struct Area {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Area area_of(const platform::RgbaImage& image, const Spot& colour) {
    Area a;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            if (std::abs(p[0] - colour.r) > 6 || std::abs(p[1] - colour.g) > 6 ||
                std::abs(p[2] - colour.b) > 6)
                continue;
            a = {std::min(a.x0, x), std::min(a.y0, y), std::max(a.x1, x), std::max(a.y1, y)};
        }
    return a;
}

class PortalProgram : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        std::map<std::string, std::string> env;
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    // One turn: the model asks for `calls`, then answers. Returns the tool results.
    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        return tool_turn(calls, "Done " + std::to_string(++turns_) + ".");
    }

    int turns_ = 0;

    // A click on the middle of each of `colours` on `picture`: the probe, which
    // tells its presses in its own logical units from its corner at `lx`,`ly` in the layout,
    // got each inside that part, on the pixel asked for.
    void expect_clicks_land_on_what_is_shown(const platform::RgbaImage& picture, Child& probe,
                                             double scale, int lx, int ly,
                                             const std::vector<Spot>& colours) {
        for (const Spot& colour : colours) {
            const Area a = area_of(picture, colour);
            ASSERT_GT(a.x1, a.x0 + 20) << "the colour is not on the picture";
            const int cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
            const auto clicked =
                turn({{"move_mouse", Json{{"x", cx}, {"y", cy}}.dump()}, {"click", "{}"}});
            ASSERT_EQ(clicked.size(), 2u);
            EXPECT_TRUE(clicked[1].starts_with("Clicked left.")) << clicked[1];
            const auto line = probe.line_starting("button");
            ASSERT_TRUE(line) << "no press reached the probe";
            int bx = 0, by = 0;
            ASSERT_EQ(std::sscanf(line->c_str(), "button 1 %d %d", &bx, &by), 2) << *line;
            const double sx = (lx + bx) * scale, sy = (ly + by) * scale;
            EXPECT_GE(sx, a.x0) << *line;
            EXPECT_LE(sx, a.x1) << *line;
            EXPECT_GE(sy, a.y0) << *line;
            EXPECT_LE(sy, a.y1) << *line;
            // On the pixel asked for, within what the probe's whole units round away.
            EXPECT_NEAR(sx, cx, scale + 0.5) << *line;
            EXPECT_NEAR(sy, cy, scale + 0.5) << *line;
        }
    }

    // capture_screen's picture, checked against the probe's colours.
    std::optional<platform::RgbaImage> screen_showing_probe() {
        std::optional<platform::RgbaImage> shown;
        expect_screen_shows_probe(shown);
        return shown;
    }

    void expect_screen_shows_probe(std::optional<platform::RgbaImage>& shown) {
        const auto results = turn({{"capture_screen", "{}"}});
        ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(results[0], m,
                                     std::regex(R"(Captured screen \(1280x800\) to (.+\.png))")))
            << results[0];
        auto picture = read_png(m[1]);
        ASSERT_TRUE(picture) << m[1];
        expect_probe_colours(*picture);
        shown = std::move(picture);
    }

    // Whether the entry's strip at the top of the probe differs between two pictures.
    static bool entry_differs(const platform::RgbaImage& a, const platform::RgbaImage& b) {
        for (int y = 4; y < 30; ++y)
            for (int x = 4; x < 400; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > 40) return true;
            }
        return false;
    }

    // The model's pointer and keys, read back in the probe; type_text's result.
    std::string expect_input_reaches_probe(Child& probe) {
        const auto results = turn({{"move_mouse", R"({"x":640,"y":400})"},
                                   {"click", R"({"button":"right"})"},
                                   {"move_mouse", R"({"x":200,"y":15})"},
                                   {"click", "{}"},
                                   {"type_text", R"({"text":"from the model"})"}});
        if (results.size() != 5u) {
            ADD_FAILURE() << proc_->out() << proc_->err();
            return {};
        }
        // Each report may go on with what the screen showed after the action.
        EXPECT_TRUE(results[0].starts_with("Moved mouse to (640, 400).")) << results[0];
        EXPECT_TRUE(results[1].starts_with("Clicked right.")) << results[1];
        EXPECT_TRUE(results[4].starts_with("Typed: from the model")) << results[4];
        auto clicked = probe.line_starting("button");
        EXPECT_EQ(clicked.value_or("no click"), "button 3 640 400");
        std::optional<std::string> text;
        while (auto line = probe.line_starting("text", 3s)) text = line;
        EXPECT_EQ(text.value_or("nothing typed"), "text from the model");
        return results[4];
    }

    // The check after typing, where the probe's entry cannot be read (it publishes no
    // accessibility tree) and the screen decides: on a shared screen the text shows only in
    // the compositor's next frames, which may come late.
    void expect_typing_checked_on_screen(Child& probe, const std::string& typed_line) {
        EXPECT_TRUE(typed_line.ends_with(
            "\nAfter typing: the screen around the field changed (its text could not be read)."))
            << typed_line;
        // A window that draws nothing (stopped): no frame comes, and the check says so
        // after its bounded wait instead of claiming the text arrived.
        ASSERT_EQ(kill(probe.pid(), SIGSTOP), 0);
        const auto results = turn({{"type_text", R"({"text":" and more"})"}});
        kill(probe.pid(), SIGCONT);
        ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
        EXPECT_EQ(results[0],
                  "Typed:  and more\nAfter typing: nothing changed on screen around the field "
                  "within 2.0 s; the text did not arrive.");
        // The keys were sent all the same: the window takes them once it runs again.
        std::optional<std::string> text;
        while (auto line = probe.line_starting("text", 3s)) text = line;
        EXPECT_EQ(text.value_or("nothing typed"), "text from the model and more");
    }
};

TEST_F(PortalProgram, OnMutterTheUserIsAskedOnceAndTheAgentSeesAndOperates) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    std::optional<platform::RgbaImage> before;
    {
        auto user = answer_dialog({"--tick", "Remember this selection", "--pick-first", "Share"});
        before = screen_showing_probe();
        ASSERT_TRUE(before);
        EXPECT_EQ(user->exit_code(), 0) << "no screen-sharing dialog was answered";
    }
    const fs::path token = home_ / "ruvo" / "screen-share.token";
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        auto user = answer_dialog({"--tick", "Allow remote interaction", "--pick-first", "Share"});
        const std::string typed = expect_input_reaches_probe(*probe);
        EXPECT_EQ(user->exit_code(), 0) << "no remote-desktop dialog was answered";
        expect_typing_checked_on_screen(*probe, typed);
    }
    // The screen stream and the input session stay open: a second look asks nothing, and it
    // shows the text just typed, not a picture kept from before.
    auto after = screen_showing_probe();
    ASSERT_TRUE(after);
    EXPECT_TRUE(entry_differs(*before, *after)) << "the second picture is the first one again";
}

TEST_F(PortalProgram, OnSwayTheAgentSeesAndOperatesWithoutBeingAsked) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    auto before = screen_showing_probe();
    ASSERT_TRUE(before);
    expect_input_reaches_probe(*probe);
    auto after = screen_showing_probe();
    ASSERT_TRUE(after);
    EXPECT_TRUE(entry_differs(*before, *after)) << "the second picture is the first one again";
    EXPECT_FALSE(fs::exists(home_ / "ruvo" / "screen-share.token"));
}

// The part of `image` inside the rectangle, row by row.
platform::RgbaImage cut(const platform::RgbaImage& image, int x, int y, int w, int h) {
    platform::RgbaImage out;
    out.width = w;
    out.height = h;
    for (int row = y; row < y + h; ++row) {
        const auto* from =
            image.pixels.data() + (static_cast<std::size_t>(row) * image.width + x) * 4;
        out.pixels.insert(out.pixels.end(), from, from + static_cast<std::size_t>(w) * 4);
    }
    return out;
}

// How many pixels of two pictures of one size differ by more than a little.
std::size_t differing(const platform::RgbaImage& a, const platform::RgbaImage& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])));
        if (d > 8) ++n;
    }
    return n;
}

// The probe window's place in sway's layout (logical units), from sway's own tree.
std::optional<std::array<int, 4>> probe_rect() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run == nullptr) return std::nullopt;
    std::string sock;
    for (const auto& e : fs::directory_iterator(run))
        if (e.path().filename().string().rfind("sway-ipc.", 0) == 0) sock = e.path().string();
    if (sock.empty()) return std::nullopt;
    std::string tree;
    if (FILE* out = ::popen(("swaymsg -s '" + sock + "' -t get_tree").c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) tree.append(buf, n);
        ::pclose(out);
    }
    std::optional<std::array<int, 4>> found;
    std::function<void(const Json&)> walk = [&](const Json& node) {
        if (node.value("name", Json()).is_string() && node["name"] == "RUVO input probe") {
            const Json& r = node["rect"];
            found = std::array<int, 4>{r["x"], r["y"], r["width"], r["height"]};
        }
        for (const char* kids : {"nodes", "floating_nodes"})
            if (node.contains(kids))
                for (const auto& k : node[kids]) walk(k);
    };
    try {
        walk(Json::parse(tree));
    } catch (...) {
        return std::nullopt;
    }
    return found;
}

// At an output scale of 2 or 1.5 the model's picture has the output's pixels, a window's part
// of it is the compositor's own picture of that window, and a click on a point of the picture
// lands where that point shows.
TEST_F(PortalProgram, OnScaledSwayThePictureHasThePixelsAndClicksLandOnWhatItShows) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    const char* scale_text = std::getenv("RUVO_TEST_SCALE");
    const double scale = scale_text != nullptr ? std::stod(scale_text) : 1.0;
    if (scale == 1.0) GTEST_SKIP() << "runs on a scaled output";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";

    const auto results = turn({{"capture_screen", "{}"}});
    ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(results[0], m,
                                 std::regex(R"(Captured screen \((\d+)x(\d+)\) to (.+\.png))")))
        << results[0];
    auto picture = read_png(m[3]);
    ASSERT_TRUE(picture) << m[3];
    EXPECT_EQ(picture->width, std::stoi(m[1]));

    // The compositor's own picture of the probe's window, asked for by its logical place.
    const auto rect = probe_rect();
    ASSERT_TRUE(rect) << "the probe is not in sway's tree";
    const auto [lx, ly, lw, lh] = *rect;
    const std::string own = (home_ / "grim.png").string();
    const std::string geometry = std::to_string(lx) + "," + std::to_string(ly) + " " +
                                 std::to_string(lw) + "x" + std::to_string(lh);
    Child grim({"grim", "-g", geometry, own});
    ASSERT_EQ(grim.exit_code(), 0);
    auto theirs = read_png(own);
    ASSERT_TRUE(theirs);
    // Its size is the window's logical size at the scale, and the same part of the model's
    // picture shows the same pixels.
    EXPECT_EQ(theirs->width, static_cast<int>(std::lround(lw * scale)));
    EXPECT_EQ(theirs->height, static_cast<int>(std::lround(lh * scale)));
    const int px = static_cast<int>(std::lround(lx * scale));
    const int py = static_cast<int>(std::lround(ly * scale));
    ASSERT_LE(px + theirs->width, picture->width);
    ASSERT_LE(py + theirs->height, picture->height);
    const auto ours = cut(*picture, px, py, theirs->width, theirs->height);
    EXPECT_LT(differing(ours, *theirs), ours.pixels.size() / 4 / 1000);

    expect_clicks_land_on_what_is_shown(*picture, *probe, scale, lx, ly, {kSpots[2], kSpots[3]});
}

// The same on mutter at a scale in its logical layout, through its portal: the picture of the
// ScreenCast stream has the monitor's pixels, and the pointer lands where the picture shows
// or, where GNOME's portal cannot reach, the model is told why.
TEST_F(PortalProgram, OnScaledMutterThePictureHasThePixelsAndClicksLandOnWhatItShows) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    const char* scale_text = std::getenv("RUVO_TEST_SCALE");
    const double scale = scale_text != nullptr ? std::stod(scale_text) : 1.0;
    if (scale == 1.0) GTEST_SKIP() << "runs on a scaled output";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    std::vector<std::string> results;
    {
        auto user = answer_dialog({"--pick-first", "Share"});
        results = turn({{"capture_screen", "{}"}});
        EXPECT_EQ(user->exit_code(), 0) << "no screen-sharing dialog was answered";
    }
    ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(results[0], m,
                                 std::regex(R"(Captured screen \((\d+)x(\d+)\) to (.+\.png))")))
        << results[0];
    auto picture = read_png(m[3]);
    ASSERT_TRUE(picture) << m[3];
    // The monitor's pixels, not its logical size.
    const char* size = std::getenv("RUVO_TEST_SIZE");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(std::to_string(picture->width) + "x" + std::to_string(picture->height), size);
    auto user = answer_dialog({"--tick", "Allow remote interaction", "--pick-first", "Share"});
    // GNOME's portal takes positions only inside the stream's logical size, and mutter reads
    // them as its pixels: the red part (top left) is reached, on the point shown ...
    expect_clicks_land_on_what_is_shown(*picture, *probe, scale, 0, 0, {kSpots[0]});
    // ... the yellow part (bottom right) is beyond, and the model is told so instead of a click
    // landing elsewhere.
    const Area yellow = area_of(*picture, kSpots[3]);
    const auto refused = turn(
        {{"move_mouse",
          Json{{"x", (yellow.x0 + yellow.x1) / 2}, {"y", (yellow.y0 + yellow.y1) / 2}}.dump()}});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].find("cannot be reached: at this monitor's scale") != std::string::npos)
        << refused[0];
    EXPECT_FALSE(probe->line_starting("button", 1s)) << "a press reached the probe";
}

}  // namespace
}  // namespace ruvo
