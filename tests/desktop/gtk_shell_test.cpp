#include "platform/gtk/gtk_window_shell.hpp"

// Xlib last: it defines None, Success and more as macros.
// clang-format off
#include <gtest/gtest.h>
#include "desktop_support.hpp"
#include "fake_http_server.hpp"
#include "lib/app_state.hpp"
#include "lib/window_control.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

namespace ruvo::platform {
namespace {

using testing::command_output;
using testing::eventually;
using testing::field;

// The page: a transparent body with one orange "cat" that reports what it sees.
constexpr const char* kPage = R"(<!doctype html>
<html><head><style>
html, body { margin: 0; background: transparent; }
#cat { position: absolute; left: 40px; top: 60px; width: 120px; height: 120px;
       background: rgb(240, 160, 48); border-radius: 30px; }
</style>
<script>
var b = window.__RUVO_BRIDGE__;
fetch('/seen?token=' + encodeURIComponent(b && b.token ? b.token : 'none'));
document.addEventListener('mousedown', function () { fetch('/clicked'); });
</script></head><body><div id="cat"></div></body></html>)";

class PageServer : public testing::FakeHttpServer {
  public:
    PageServer() {
        set_responder([](const testing::RecordedRequest& r) {
            testing::ScriptedReply reply;
            if (r.path == "/") {
                reply.body = kPage;
                reply.content_type = "text/html; charset=utf-8";
            } else {
                reply.body = "ok";
                reply.content_type = "text/plain";
            }
            return reply;
        });
    }
};

class GtkShellTest : public ::testing::Test {
  protected:
    PageServer server;
    GtkWindowShell shell;

    int release_after_ms = 10 * 60 * 1000;

    WindowConfig config() {
        WindowConfig c;
        c.url = server.url() + "/";
        c.user_script = R"(window.__RUVO_BRIDGE__ = { token: "t0k-123" };)";
        c.panel_release_after_ms = release_after_ms;
        c.page_program = RUVO_CHAT_PAGE;
        return c;
    }

    // The chat panel opened as the program opens it: the window grown first.
    bool open_panel(int w = 620, int h = 540) {
        if (!shell.set_size(w, h)) return false;
        shell.set_chat_panel(true);
        return eventually([&] { return !server.requests_to("/seen").empty(); },
                          std::chrono::seconds(30));
    }

    // Runs the window on this thread and `body` on another; `body` ends the loop unless
    // it ends by itself. Returns run()'s result.
    util::Result<void> with_window(const std::function<void()>& body, bool quit_after = true) {
        std::thread driver;
        auto r = shell.run(config(), [&] {
            driver = std::thread([&] {
                body();
                if (quit_after) shell.quit();
            });
        });
        if (driver.joinable()) driver.join();
        return r;
    }

    std::string window_info() {
        return command_output("xwininfo -id " + std::to_string(shell.native_id().value));
    }
    std::string window_props() {
        return command_output("xprop -id " + std::to_string(shell.native_id().value));
    }
};

TEST_F(GtkShellTest, WindowAppearsWithThePetConfiguration) {
    auto r = with_window([&] {
        ASSERT_TRUE(shell.has_window());
        ASSERT_TRUE(
            eventually([&] { return window_info().find("IsViewable") != std::string::npos; }));
        const std::string info = window_info();
        EXPECT_EQ(field(info, "Width"), 200) << info;
        EXPECT_EQ(field(info, "Height"), 210) << info;
        EXPECT_EQ(field(info, "Depth"), 32) << "no RGBA visual: " << info;

        const std::string props = window_props();
        EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"RUVO\""), std::string::npos) << props;
        for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
            EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
        }
        // All desktops.
        EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
        // No frame: Motif hints with the decorations flag set and no decorations.
        EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
            << props;
        // Not focused when it first appears.
        EXPECT_NE(props.find("_NET_WM_USER_TIME(CARDINAL) = 0"), std::string::npos) << props;
        // The user cannot resize it: minimum and maximum size agree.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            props, m,
            std::regex(R"(minimum size: (\d+) by (\d+)[\s\S]*maximum size: (\d+) by (\d+))")))
            << props;
        EXPECT_EQ(m[1], m[3]);
        EXPECT_EQ(m[2], m[4]);
    });
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, SizePositionShowAndHideTakeEffect) {
    auto r = with_window([&] {
        ASSERT_TRUE(shell.set_position(150, 120));
        EXPECT_TRUE(eventually([&] {
            auto info = window_info();
            return field(info, "Absolute upper-left X") == 150 &&
                   field(info, "Absolute upper-left Y") == 120;
        })) << window_info();
        auto pos = shell.outer_position();
        ASSERT_TRUE(pos);
        EXPECT_EQ(pos->x, 150);
        EXPECT_EQ(pos->y, 120);

        ASSERT_TRUE(shell.set_size(620, 510));
        EXPECT_TRUE(eventually([&] {
            auto info = window_info();
            return field(info, "Width") == 620 && field(info, "Height") == 510;
        })) << window_info();
        EXPECT_TRUE(eventually([&] {
            auto size = shell.outer_size();
            return size && size->width == 620 && size->height == 510;
        }));

        // Never below the minimum size, and back to the pet size.
        ASSERT_TRUE(shell.set_size(100, 90));
        EXPECT_TRUE(eventually([&] {
            auto info = window_info();
            return field(info, "Width") == 160 && field(info, "Height") == 160;
        })) << window_info();
        ASSERT_TRUE(shell.set_size(200, 210));
        EXPECT_TRUE(eventually([&] { return field(window_info(), "Width") == 200; }))
            << window_info();

        ASSERT_TRUE(shell.hide());
        EXPECT_TRUE(
            eventually([&] { return window_info().find("IsUnMapped") != std::string::npos; }));
        EXPECT_TRUE(shell.has_window());  // hidden is not gone: the motion engine carries on
        ASSERT_TRUE(shell.show());
        ASSERT_TRUE(shell.focus());
        EXPECT_TRUE(
            eventually([&] { return window_info().find("IsViewable") != std::string::npos; }));
    });
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, ShrinksBackAfterGrowingWhileTheWindowKeepsMoving) {
    // As in the program: the motion engine moves the window every tick, standing it on the
    // floor, while the chat panel grows and shrinks it. The page lays itself out at the grown
    // size, which must not hold the window there.
    auto r = with_window([&] {
        ASSERT_TRUE(open_panel(620, 510));
        std::jthread engine([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) {
                auto size = shell.outer_size();
                (void)shell.set_position(150 + i % 40, 700 - (size ? size->height : 210));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        // Grown for the chat, held a moment, then back to the cat alone.
        for (auto [w, h] : {std::pair{620, 510}, std::pair{200, 210}}) {
            if (w == 200) shell.set_chat_panel(false);
            ASSERT_TRUE(shell.set_size(w, h));
            EXPECT_TRUE(eventually([&] {
                auto info = window_info();
                return field(info, "Width") == w && field(info, "Height") == h;
            })) << window_info();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, CornersStandThePetOnTheFloorAtEitherSideWithTheChatOpenOrClosed) {
    // The window operations as the program wires them: the shell behind the app state.
    auto owned = std::shared_ptr<GtkWindowShell>(&shell, [](GtkWindowShell*) {});
    lib::AppState state;
    state.platform.shell = owned;
    struct Case {
        const char* corner;
        bool chat_open;
        int x, y;  // on the 1280x800 screen, floor at 790: 200x210 closed, 620x540 open
    };
    const Case cases[] = {
        {"tl", false, 6, 580},    {"bl", false, 6, 580}, {"tr", false, 1074, 580},
        {"br", false, 1074, 580}, {"tl", true, 6, 250},  {"br", true, 654, 250},
    };
    auto r = with_window([&] {
        ASSERT_TRUE(
            eventually([&] { return window_info().find("IsViewable") != std::string::npos; }));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.corner) + (c.chat_open ? " chat open" : ""));
            lib::set_chat_open(state, c.chat_open);
            const int w = c.chat_open ? 620 : 200;
            const int h = c.chat_open ? 540 : 210;
            ASSERT_TRUE(eventually([&] {
                auto size = shell.outer_size();
                return size && size->width == w && size->height == h;
            })) << window_info();
            ASSERT_TRUE(lib::set_corner(state, c.corner));
            EXPECT_TRUE(eventually([&] {
                auto info = window_info();
                return field(info, "Absolute upper-left X") == c.x &&
                       field(info, "Absolute upper-left Y") == c.y && field(info, "Width") == w &&
                       field(info, "Height") == h;
            })) << window_info();
        }
        EXPECT_EQ(state.corner, 3);
    });
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, ItsOwnAccessibleTreeReadsSafelyFromOtherThreadsWhileTheLoopRuns) {
    // The focus watcher and read_ui walk the active window from their own threads; when that
    // window is the pet itself, the answers come from this very process's toolkit bridge.
    AtspiAccessibility a11y(std::make_shared<X11WindowDirectory>(), /*skip_own_windows=*/false);
    auto r = with_window([&] {
        ASSERT_TRUE(open_panel());
        ASSERT_TRUE(shell.focus());
        std::string title;
        ASSERT_TRUE(eventually([&] {
            auto w = a11y.foreground_window(25);
            title = w ? w->title : w.error().message;
            return w && w->title == "RUVO";
        })) << title;
        std::jthread watcher([&](std::stop_token stop) {
            while (!stop.stop_requested()) (void)a11y.focused_element();
        });
        for (int i = 0; i < 30; ++i) {
            auto w = a11y.foreground_window(25);
            ASSERT_TRUE(w) << w.error().message;
            EXPECT_EQ(w->title, "RUVO");
            EXPECT_FALSE(w->elements.empty());  // the web view and the page inside it
        }
    });
    EXPECT_TRUE(r) << r.error().full();
}

struct PageProcess {
    int pid = 0;
    std::string name;
    char state = '?';
};

// The chat page's program and the web engine's processes under this one.
std::vector<PageProcess> page_processes() {
    struct Proc {
        int ppid = -1;
        PageProcess what;
    };
    std::map<int, Proc> procs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        procs[pid] = {std::atoi(stat.c_str() + close + 4),
                      {pid, stat.substr(open + 1, close - open - 1), stat[close + 2]}};
    }
    std::vector<PageProcess> out;
    for (const auto& [pid, p] : procs) {
        if (p.what.name.find("WebKit") == std::string::npos && p.what.name != "ruvo-chat-page")
            continue;
        for (int up = p.ppid; up > 1 && procs.count(up); up = procs[up].ppid) {
            if (up == getpid()) {
                out.push_back(p.what);
                break;
            }
        }
    }
    return out;
}

int web_engine_processes() {
    return static_cast<int>(page_processes().size());
}

// Whether every page process of the engine is stopped (true) or none is (false).
bool page_stopped(bool stopped) {
    int seen = 0;
    for (const auto& p : page_processes()) {
        if (p.name.rfind("WebKitWebProces", 0) != 0) continue;
        ++seen;
        if ((p.state == 'T') != stopped) return false;
    }
    return seen > 0;
}

TEST_F(GtkShellTest, ThePageExistsOnlyWhileTheChatIsWantedAndLoadsWithTheInjectedBridgeObject) {
    release_after_ms = 4000;
    auto r = with_window([&] {
        // The cat alone: no page, no web engine.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(server.requests_to("/").empty()) << "the page loaded with the chat closed";
        EXPECT_FALSE(shell.has_chat_page());
        // (Pages of earlier tests in this process may still be ending.)
        EXPECT_TRUE(
            eventually([&] { return web_engine_processes() == 0; }, std::chrono::seconds(15)));

        ASSERT_TRUE(open_panel()) << "the page never reported back";
        auto seen = server.requests_to("/seen");
        // The page's own script ran after the injected one.
        EXPECT_EQ(seen[0].params.find("token")->second, "t0k-123");
        auto page = server.requests_to("/");
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page[0].target, "/?layout=panel");
        EXPECT_GT(web_engine_processes(), 0);

        // Closed: hidden at once, its page process stopped (it costs nothing), kept for a
        // quick reopening, then released with its processes.
        shell.set_chat_panel(false);
        EXPECT_TRUE(eventually([&] { return page_stopped(true); }, std::chrono::seconds(5)));
        EXPECT_TRUE(shell.has_chat_page());
        shell.set_chat_panel(true);  // reopened within the delay: the same page, not reloaded
        EXPECT_TRUE(eventually([&] { return page_stopped(false); }, std::chrono::seconds(5)));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(server.requests_to("/").size(), 1u);
        shell.set_chat_panel(false);
        EXPECT_TRUE(eventually([&] { return !shell.has_chat_page(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(
            eventually([&] { return web_engine_processes() == 0; }, std::chrono::seconds(15)))
            << web_engine_processes() << " web engine processes left";

        // Opened again: a new page, which restores itself from the back end.
        ASSERT_TRUE(shell.set_size(620, 540));
        shell.set_chat_panel(true);
        EXPECT_TRUE(eventually([&] { return server.requests_to("/").size() == 2; },
                               std::chrono::seconds(30)));

        // The page's program dies while its page process is stopped: nothing is left behind
        // (the stopped process is woken and ends), and the window forgets the page.
        shell.set_chat_panel(false);
        ASSERT_TRUE(eventually([&] { return page_stopped(true); }, std::chrono::seconds(5)));
        int killed = 0;
        for (const auto& p : page_processes())
            if (p.name == "ruvo-chat-page") killed += ::kill(p.pid, SIGKILL) == 0;
        ASSERT_EQ(killed, 1);
        EXPECT_TRUE(
            eventually([&] { return web_engine_processes() == 0; }, std::chrono::seconds(15)))
            << web_engine_processes() << " page processes left";
        EXPECT_TRUE(eventually([&] { return !shell.has_chat_page(); }, std::chrono::seconds(5)));
    });
    EXPECT_TRUE(r) << r.error().full();
}

// The bounding box of each rectangle of the window's input shape.
std::vector<XRectangle> input_shape(Display* d, Window w) {
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + std::max(0, count));
    if (rects) XFree(rects);
    return out;
}

bool same_rects(std::vector<XRectangle> got, std::vector<XRectangle> want) {
    auto key = [](const XRectangle& r) { return std::tuple(r.y, r.x, r.width, r.height); };
    auto less = [&](const XRectangle& a, const XRectangle& b) { return key(a) < key(b); };
    std::sort(got.begin(), got.end(), less);
    std::sort(want.begin(), want.end(), less);
    return got.size() == want.size() &&
           std::equal(got.begin(), got.end(), want.begin(),
                      [&](const auto& a, const auto& b) { return key(a) == key(b); });
}

void click_at(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

// A plain window of the test's own under the pet, counting the clicks that reach it.
struct WindowBelow {
    Display* d;
    Window w;
    WindowBelow(Display* display, int x, int y, int width, int height) : d(display) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask;
        w = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapWindow(d, w);
        XLowerWindow(d, w);
        XSync(d, False);
    }
    ~WindowBelow() { XDestroyWindow(d, w); }
    int presses() {
        int n = 0;
        XEvent e;
        while (XCheckWindowEvent(d, w, ButtonPressMask, &e)) ++n;
        return n;
    }
};

TEST_F(GtkShellTest, OnlyTheCatAndTheOpenPanelTakeThePointer) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    std::atomic<int> activated{0};
    auto r = with_window([&] {
        shell.on_pet_activate([&] { ++activated; });
        ASSERT_TRUE(shell.set_position(100, 100));
        ASSERT_TRUE(
            eventually([&] { return field(window_info(), "Absolute upper-left X") == 100; }));
        const Window w = shell.native_id().value;
        // The cat's 140 x 140 box: 8 px from the right edge, 24 px from the bottom.
        const XRectangle cat{52, 46, 140, 140};
        EXPECT_TRUE(eventually([&] { return same_rects(input_shape(d, w), {cat}); }));

        // A click beside the cat reaches the window below at once; one on the cat is the pet's.
        WindowBelow below(d, 90, 90, 300, 300);
        click_at(d, 100 + 20, 100 + 20);
        EXPECT_TRUE(eventually([&] { return below.presses() == 1; }))
            << "a click beside the cat did not fall through";
        click_at(d, 100 + 122, 100 + 120);
        EXPECT_TRUE(eventually([&] { return activated.load() == 1; }))
            << "a click on the cat did not reach it";
        EXPECT_EQ(below.presses(), 0);

        // The pet asking for click-through, and the agent acting: nothing takes the pointer.
        ASSERT_TRUE(shell.set_ignore_mouse_events(true));
        EXPECT_TRUE(eventually([&] { return input_shape(d, w).empty(); }));
        ASSERT_TRUE(shell.set_ignore_mouse_events(false));
        ASSERT_TRUE(shell.set_pointer_passthrough(true));
        EXPECT_TRUE(eventually([&] { return input_shape(d, w).empty(); }));
        click_at(d, 100 + 122, 100 + 120);
        EXPECT_TRUE(eventually([&] { return below.presses() == 1; }))
            << "the agent's click did not pass the cat";
        ASSERT_TRUE(shell.set_pointer_passthrough(false));
        EXPECT_TRUE(eventually([&] { return same_rects(input_shape(d, w), {cat}); }));

        // The open panel takes the pointer too: the page above the strip the cat stands in.
        ASSERT_TRUE(open_panel(620, 540));
        auto covers = [](const std::vector<XRectangle>& shape, int x, int y) {
            return std::any_of(shape.begin(), shape.end(), [&](const XRectangle& r) {
                return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            });
        };
        EXPECT_TRUE(eventually([&] {
            auto shape = input_shape(d, w);
            int area = 0;  // the server may split the union into bands
            for (const auto& r : shape) area += r.width * r.height;
            return area == 620 * 376 + 140 * 140 && covers(shape, 5, 5) &&
                   covers(shape, 615, 370) && covers(shape, 540, 450) && !covers(shape, 100, 450) &&
                   !covers(shape, 615, 530);
        })) << "the shape is not the page (620 x 376 at the top) and the cat";
    });
    XCloseDisplay(d);
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, MonitorsAndTheGlobalCursor) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto r = with_window([&] {
        auto primary = shell.primary_monitor();
        ASSERT_TRUE(primary) << primary.error().full();
        EXPECT_EQ(primary->size.width, 1280);
        EXPECT_EQ(primary->size.height, 800);
        EXPECT_EQ(primary->scale_factor, 1.0);
        auto current = shell.current_monitor();
        ASSERT_TRUE(current) << current.error().full();
        EXPECT_EQ(current->size.width, 1280);

        XTestFakeMotionEvent(d, -1, 321, 123, CurrentTime);
        XSync(d, False);
        EXPECT_TRUE(eventually([&] {
            auto c = shell.cursor_position();
            return c && c->x == 321 && c->y == 123;
        }));
    });
    XCloseDisplay(d);
    EXPECT_TRUE(r) << r.error().full();
}

TEST_F(GtkShellTest, ClosingThroughTheSystemEndsTheLoopAndLaterCallsFailAtOnce) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    std::atomic<bool> returned{false};
    std::atomic<bool> forced{false};
    std::thread watchdog;
    auto r = with_window(
        [&] {
            ASSERT_TRUE(
                eventually([&] { return window_info().find("IsViewable") != std::string::npos; }));
            const Window w = shell.native_id().value;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &ev);
            XFlush(d);
            // Should the close be missed, end the loop anyway so the test fails instead of hanging.
            watchdog = std::thread([&] {
                if (!eventually([&] { return returned.load(); }, std::chrono::seconds(10))) {
                    forced.store(true);
                    shell.quit();
                }
            });
        },
        /*quit_after=*/false);
    returned.store(true);
    if (watchdog.joinable()) watchdog.join();
    XCloseDisplay(d);
    EXPECT_TRUE(r);
    EXPECT_FALSE(forced.load()) << "closing the window did not end the loop";
    EXPECT_FALSE(shell.has_window());
    // Nothing waits on a loop that is gone.
    EXPECT_FALSE(shell.set_position(10, 10));
    EXPECT_FALSE(shell.outer_size());
}

// A repeated task runs on the window's thread, once a period, until it answers false; asked for
// from another thread too. Without a loop nothing is kept.
TEST_F(GtkShellTest, ARepeatedTaskRunsOnTheWindowThreadEachPeriodUntilItAnswersFalse) {
    EXPECT_FALSE(shell.repeat(10, [] { return true; })) << "no loop yet";
    std::thread::id ui;
    std::atomic<int> runs{0};
    std::atomic<bool> elsewhere{false};
    std::atomic<bool> kept{false};
    std::chrono::steady_clock::time_point first, tenth;
    auto r = with_window([&] {
        shell.post([&] { ui = std::this_thread::get_id(); });
        kept = shell.repeat(20, [&] {
            if (std::this_thread::get_id() != ui) elsewhere = true;
            const int n = ++runs;
            if (n == 1) first = std::chrono::steady_clock::now();
            if (n == 10) tenth = std::chrono::steady_clock::now();
            return n < 10;
        });
        ASSERT_TRUE(eventually([&] { return runs.load() >= 10; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(r);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(elsewhere) << "ran off the window's thread";
    EXPECT_EQ(runs.load(), 10) << "ran on after answering false";
    // Nine periods between the first run and the tenth: at least 9 x 20 ms.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(tenth - first).count(), 175);
}

TEST_F(GtkShellTest, QuitBeforeTheLoopStartsStillEndsIt) {
    // A signal may arrive while the set-up step still runs on the UI thread.
    auto r = shell.run(config(), [&] { shell.quit(); });
    EXPECT_TRUE(r);
    EXPECT_FALSE(shell.has_window());
}

}  // namespace
}  // namespace ruvo::platform
