// The real program in desktop mode under a compositor: the window draws the cat's current
// sprite frame where it stands; an approval request with the chat closed opens it with its
// card; the page released after the (shortened) delay comes back with the history and the
// card; a Markdown link opens the user's browser and leaves the page in place.
// clang-format off
#include <gtest/gtest.h>
#include <cairo.h>
#include <array>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "desktop_support.hpp"
#include "fake_http_server.hpp"
#include "pet_program.hpp"
#include "platform/accessibility.hpp"
#include <atspi/atspi.h>
#include "util/json_io.hpp"
#include "composited_screen.hpp"
// clang-format on

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Geometry;
using testing::Grab;
using testing::VirtualScreen;
using util::Json;

// One sprite sheet as 32-bit pixels.
struct Sheet {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> px;
    explicit Sheet(const std::string& path) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            width = cairo_image_surface_get_width(s);
            height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    px.push_back(
                        *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
        }
        cairo_surface_destroy(s);
    }
};

// The best share of a frame's opaque pixels found on screen, over every frame of every sheet,
// drawn at 2x with its top left at (left, top), mirrored or not.
double best_frame_match(const Grab& g, int left, int top) {
    static const std::vector<Sheet> sheets = [] {
        std::vector<Sheet> out;
        for (const char* n : {"idle", "walk", "run", "jump", "attack"})
            out.emplace_back(std::string(RUVO_SPRITES_DIR) + "/" + n + ".png");
        return out;
    }();
    double best = 0;
    for (const auto& sheet : sheets) {
        for (int f = 0; f < sheet.width / 80; ++f) {
            for (bool mirrored : {false, true}) {
                int opaque = 0, same = 0;
                for (int y = 0; y < 64; ++y) {
                    for (int x = 0; x < 80; ++x) {
                        const std::uint32_t p = sheet.px[y * sheet.width + f * 80 + x];
                        if ((p >> 24) != 0xFF) continue;
                        ++opaque;
                        const int sx = left + 2 * (mirrored ? 79 - x : x) + 1;
                        const int sy = top + 2 * y + 1;
                        same += g.at(sx, sy) == (p & 0xFFFFFF);
                    }
                }
                if (opaque > 0) best = std::max(best, static_cast<double>(same) / opaque);
            }
        }
    }
    return best;
}

TEST(NativePet, TheWindowDrawsTheCatsCurrentFrameWhereItStands) {
    testing::Composited desk;
    ASSERT_TRUE(desk.ready()) << desk.compositor.err();
    testing::Ruvo ruvo(desk.screen, {{"NVIDIA_BASE_URL", "http://127.0.0.1:9/v1"},
                                     {"NVIDIA_API_KEY", "nvapi-native-pet-test"}});
    ASSERT_FALSE(ruvo.window().empty()) << ruvo.report();
    // The cat walks: judge only a grab taken while the window stood still.
    double match = 0, beside = 1;
    const bool seen = eventually(
        [&] {
            const Geometry before = ruvo.geometry();
            const Grab g = testing::grab(desk.screen, testing::Composited::kWidth);
            if (ruvo.geometry().x != before.x || before.width != 200) return false;
            // The 160 x 128 frame stands bottom-centred in the cat's 140 x 140 box, which sits
            // 8 px from the window's right edge and 24 px from its bottom.
            const int left = before.x + 200 - 8 - 140 - 10;
            const int top = before.y + 210 - 24 - 128;
            match = best_frame_match(g, left, top);
            beside = best_frame_match(g, left + (before.x > 400 ? -300 : 300), top);
            return match > 0.97;
        },
        60s);
    EXPECT_TRUE(seen) << "best match of a sprite frame at the cat's place: " << match;
    EXPECT_LT(beside, 0.5) << "the check matches where no cat is";
    EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
}

// The model's side: scripted replies, one per step; the completion check and the reflection
// are told the work stands.
class ScriptedModel {
  public:
    explicit ScriptedModel(testing::FakeModelServer& server) {
        server.set_responder([this](const testing::RecordedRequest& r) {
            const Json body = r.json();
            if (!body.contains("tools") || r.body.find("Reply EXACTLY 'DONE'") != std::string::npos)
                return reply({{"role", "assistant"}, {"content", "DONE"}});
            std::unique_lock lock(mu_);
            if (replies_.empty()) return reply({{"role", "assistant"}, {"content", "Done."}});
            if (served_++ == 0) {
                // Time for the user to close the chat before the risky step comes.
                lock.unlock();
                std::this_thread::sleep_for(first_delay_);
                lock.lock();
            }
            Json next = replies_.front();
            replies_.erase(replies_.begin());
            return reply(next);
        });
    }
    void add_call(const std::string& name, const Json& args) {
        std::lock_guard lock(mu_);
        replies_.push_back(
            {{"role", "assistant"},
             {"content", ""},
             {"tool_calls",
              Json::array({{{"id", "call_" + std::to_string(replies_.size() + 1)},
                            {"type", "function"},
                            {"function", {{"name", name}, {"arguments", args.dump()}}}}})}});
    }
    void add_answer(const std::string& text) {
        std::lock_guard lock(mu_);
        replies_.push_back({{"role", "assistant"}, {"content", text}});
    }

  private:
    static testing::ScriptedReply reply(const Json& message) {
        return {.body = testing::FakeModelServer::completion(message)};
    }
    std::mutex mu_;
    std::vector<Json> replies_;
    int served_ = 0;
    std::chrono::milliseconds first_delay_{6000};
};

// The chat page's controls as the accessibility tree shows them: RUVO's application walked
// child by child (the page sits in another process, plugged into the window's tree).
struct Control {
    std::string role;
    std::string name;
    std::string text;  // what a text element shows
    platform::UiRect rect;
};

void walk_tree(AtspiAccessible* a, int depth, std::vector<Control>& out) {
    if (depth > 40 || out.size() > 2000) return;
    // Asked afresh every time: this process listens to no events that would keep the
    // library's cache of the (changing) page true.
    atspi_accessible_set_cache_mask(a, ATSPI_CACHE_NONE);
    const int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!c) continue;
        Control ctl;
        gchar* role = atspi_accessible_get_role_name(c, nullptr);
        gchar* name = atspi_accessible_get_name(c, nullptr);
        ctl.role = role ? role : "";
        ctl.name = name ? name : "";
        g_free(role);
        g_free(name);
        if (AtspiComponent* comp = atspi_accessible_get_component_iface(c)) {
            if (AtspiRect* r =
                    atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                ctl.rect = {r->x, r->y, r->x + r->width, r->y + r->height};
                g_free(r);
            }
            g_object_unref(comp);
        }
        if (AtspiText* text = atspi_accessible_get_text_iface(c)) {
            if (gchar* t = atspi_text_get_text(text, 0, -1, nullptr)) {
                ctl.text = t;
                g_free(t);
            }
            g_object_unref(text);
        }
        out.push_back(ctl);
        walk_tree(c, depth + 1, out);
        g_object_unref(c);
    }
}

std::vector<Control> page_controls() {
    static const bool ready = atspi_init() >= 0;
    (void)ready;
    std::vector<Control> out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int n = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        gchar* name = atspi_accessible_get_name(app, nullptr);
        if (name && std::string(name) == "ruvo") {
            // Read afresh each time: the chat page's program embeds its tree into the window
            // when it starts, and this process listens to no events that would tell the
            // library's cache.
            atspi_accessible_clear_cache(app);
            walk_tree(app, 0, out);
        }
        g_free(name);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
}

std::optional<Control> find(const std::vector<Control>& all, const std::string& role,
                            const std::string& name) {
    for (const auto& c : all)
        if (c.role == role && c.name == name && c.rect.right > c.rect.left) return c;
    return std::nullopt;
}

std::string describe(const std::vector<Control>& all) {
    std::string out;
    for (const auto& c : all) out += c.role + " '" + c.name + "'\n";
    return out;
}

bool has_text(const std::vector<Control>& all, const std::string& part) {
    for (const auto& c : all)
        if (c.name.find(part) != std::string::npos || c.text.find(part) != std::string::npos)
            return true;
    return false;
}

void click(const VirtualScreen& screen, const platform::UiRect& r) {
    screen.status("xdotool mousemove " + std::to_string((r.left + r.right) / 2) + " " +
                  std::to_string((r.top + r.bottom) / 2) + " click 1");
}

TEST(NativePet, AnApprovalOpensTheChatItsCardOutlivesTheReleasedPageAndLinksOpenTheBrowser) {
    testing::Composited desk;
    ASSERT_TRUE(desk.ready()) << desk.compositor.err();
    // As a screen reader does: the web engine publishes the page's tree only then.
    ASSERT_EQ(desk.screen.status("dbus-send --session --print-reply --dest=org.a11y.Bus "
                                 "/org/a11y/bus org.freedesktop.DBus.Properties.Set "
                                 "string:org.a11y.Status string:IsEnabled variant:boolean:true"),
              0);
    testing::FakeModelServer server;
    ScriptedModel model(server);
    model.add_call("run_powershell", {{"command", "rm -rf ~/old-drafts"}});
    model.add_answer(
        "Cleaned up. See [the docs](https://example.invalid/docs) or [notes](notes.html).");

    testing::TempDir data;
    // The user's browser: a stand-in that writes down what it was asked to open.
    testing::TempDir apps;
    const auto opened = apps / "opened.txt";
    std::map<std::string, std::string> env{{"NVIDIA_BASE_URL", server.base_url()},
                                           {"RUVO_MODELS", "fake-model"},
                                           {"RUVO_DATA_DIR", data.path().string()},
                                           {"RUVO_PANEL_RELEASE_SECONDS", "1"}};
    testing::Ruvo ruvo(desk.screen, env);
    // Started without a terminal, the program writes its log lines to its data folder.
    auto log = [&] { return testing::read_text(data / "logs" / "ruvo.log"); };
    ASSERT_FALSE(ruvo.window().empty()) << ruvo.report();
    {
        const auto home = ruvo.home();
        std::filesystem::create_directories(home / "data/applications");
        std::filesystem::create_directories(home / "config");
        testing::write_text(home / "data/applications/test-browser.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test browser\n"
                            "Exec=sh -c 'echo \"$1\" >> " +
                                opened.string() +
                                "' browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/"
                                "https;\n");
        testing::write_text(home / "config/mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                            "x-scheme-handler/http=test-browser.desktop\n");
    }

    // The user opens the chat, sends the task and closes the chat again.
    std::vector<Control> page;
    std::optional<Control> entry;
    bool sent = false;
    for (int attempt = 0; attempt < 10 && !sent; ++attempt) {
        ruvo.click_cat();
        sent = eventually([&] {
            page = page_controls();
            entry = find(page, "entry", "Message");
            return ruvo.geometry().width == 620 && entry.has_value();
        });
    }
    ASSERT_TRUE(sent) << "the chat never opened\n" << describe(page) << log();
    click(desk.screen, entry->rect);
    desk.screen.status("xdotool type --delay 20 'tidy the drafts'");
    desk.screen.status("xdotool key Return");
    ASSERT_TRUE(eventually([&] { return !server.chat_requests().empty(); }, 20s))
        << "the message was not sent";
    ruvo.click_cat();
    ASSERT_TRUE(eventually([&] { return ruvo.geometry().width == 200; }, 10s));

    // The approval opens the chat by itself, its card on the page.
    ASSERT_TRUE(eventually([&] { return ruvo.geometry().width == 620; }, 60s))
        << "the approval did not open the chat\n"
        << ruvo.report();
    ASSERT_TRUE(eventually(
        [&] {
            page = page_controls();
            return find(page, "push button", "Allow").has_value();
        },
        60s))
        << "no card with Allow on the page:\n"
        << describe(page) << log();

    // Closed past the release delay, then opened again: a new page, the card still there,
    // and the history.
    ruvo.click_cat();
    ASSERT_TRUE(eventually([&] { return ruvo.geometry().width == 200; }, 10s));
    ASSERT_TRUE(
        eventually([&] { return log().find("chat page released") != std::string::npos; }, 30s))
        << log();
    ruvo.click_cat();
    ASSERT_TRUE(eventually([&] { return ruvo.geometry().width == 620; }, 10s));
    std::optional<Control> allow;
    ASSERT_TRUE(eventually(
        [&] {
            page = page_controls();
            allow = find(page, "push button", "Allow");
            return allow.has_value() && has_text(page, "tidy the drafts");
        },
        60s))
        << "after the page came back: no card, or no history:\n"
        << describe(page);

    // Allowed; the answer's web link goes to the browser, the relative one is plain text, and
    // the page stays.
    click(desk.screen, allow->rect);
    std::optional<Control> link;
    ASSERT_TRUE(eventually(
        [&] {
            page = page_controls();
            link = find(page, "link", "the docs");
            return link.has_value();
        },
        60s))
        << "the answer's link never showed";
    EXPECT_FALSE(find(page, "link", "notes").has_value());
    click(desk.screen, link->rect);
    EXPECT_TRUE(eventually(
        [&] {
            return testing::read_text(opened).find("https://example.invalid/docs") !=
                   std::string::npos;
        },
        20s))
        << "the browser was not asked to open the link\n"
        << log();
    std::this_thread::sleep_for(1s);
    page = page_controls();
    EXPECT_TRUE(has_text(page, "Cleaned up")) << "the page did not stay";
    EXPECT_EQ(ruvo.geometry().width, 620);
    EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
}

}  // namespace
}  // namespace ruvo
