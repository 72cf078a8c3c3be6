// The Windows pet window driven from a test: WinPetShell on the program's main thread above a
// window of one colour that reports the clicks reaching it, its look held by a stand-in for
// the motion engine (or moved by the real engine on request), commands read line by line from
// standard input and answers and events written to standard output.
//
//   hold <state> <facing>     the look every tick (the engine's stand-in; the default: jump left)
//   move <x> <y>              set_position (logical pixels), then "pos ..."
//   where                     "pos <x> <y> <width> <height>" (physical)
//   box                       "box <x> <y> <width> <height>": the cat's box on the screen
//   expect                    "expect <x> <y> <r> <g> <b>" for opaque pixels of the held frame,
//                             "clear <x> <y>" for pixels the window leaves transparent, "end"
//   caption <text>            set_pet_caption, then "capbox <x> <y> <width> <height>"
//   engine busy|free          the real motion engine moves the cat (busy: the agent works)
//   field <x> <y> <w> <h>     the focused text field the engine sees (physical pixels)
//   capture on|off            set_hidden_from_capture, then "capture ok" (or the error)
//   animations on|off         the system's "show animations" setting, changed as the Control
//                             Panel changes it (with WM_SETTINGCHANGE)
//   focus                     focus(): the window takes the keyboard
//   status                    "status <scale> <clicks pass 0|1> <state> <paints> <reduced
//                             motion 0|1> <focused 0|1>"
//   quit
// Events: "ready", "activated", "below-click <x> <y>".
// With --below only the window below is shown (for the real program's cat to stand over).

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "pet/motion_engine.hpp"
#include "platform/accessibility.hpp"
#include "platform/windows/win_pet_geometry.hpp"
#include "platform/windows/win_pet_paint.hpp"
#include "platform/windows/win_pet_shell.hpp"
#include "util/events.hpp"

namespace {

using namespace ruvo;
using platform::WinPetShell;

std::mutex g_out_mu;

void say(const std::string& line) {
    std::lock_guard lock(g_out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The colour below the cat: a window covering the screen that reports each click.
constexpr COLORREF kBelow = RGB(40, 160, 90);

LRESULT CALLBACK below_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_LBUTTONDOWN) {
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        ::ClientToScreen(hwnd, &p);
        say("below-click " + std::to_string(p.x) + " " + std::to_string(p.y));
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_below_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = below_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = ::CreateSolidBrush(kBelow);
    wc.lpszClassName = L"RuvoProbeBelow";
    ::RegisterClassExW(&wc);
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"RUVO probe below", WS_POPUP | WS_VISIBLE,
                                  0, 0, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    ::UpdateWindow(hwnd);
    return hwnd;
}

// The focused field the engine is shown, as a test sets it.
class FieldAccessibility final : public platform::Accessibility {
  public:
    util::Result<platform::UiWindow> foreground_window(int) override {
        return util::Error("not in this probe");
    }
    util::Result<std::optional<platform::UiElement>> focused_element() override {
        std::lock_guard lock(mu_);
        return field_;
    }
    void set(int x, int y, int w, int h) {
        platform::UiElement el;
        el.role = platform::UiRole::Edit;
        el.rect = platform::UiRect{x, y, x + w, y + h};
        std::lock_guard lock(mu_);
        field_ = el;
    }

  private:
    std::mutex mu_;
    std::optional<platform::UiElement> field_;
};

struct Probe {
    std::shared_ptr<WinPetShell> shell;
    std::mutex mu;
    std::string state = "jump";
    std::string facing = "left";
    std::atomic<bool> stand_in{true};
    std::shared_ptr<FieldAccessibility> accessibility = std::make_shared<FieldAccessibility>();
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<pet::PetEngine> engine;

    std::string where() {
        auto pos = shell->outer_position();
        auto size = shell->outer_size();
        if (!pos || !size) return "pos error";
        return "pos " + std::to_string(pos->x) + " " + std::to_string(pos->y) + " " +
               std::to_string(size->width) + " " + std::to_string(size->height);
    }

    platform::win::PixelRect box() {
        auto pos = shell->outer_position();
        auto size = shell->outer_size();
        auto st = shell->status();
        if (!pos || !size || !st) return {};
        auto b = platform::win::pet_box_pixels(*size, st->scale);
        b.x += pos->x;
        b.y += pos->y;
        return b;
    }

    static std::string rect_line(const char* what, const platform::win::PixelRect& r) {
        return std::string(what) + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
               std::to_string(r.width) + " " + std::to_string(r.height);
    }

    // The held frame as the window must show it: the jump row's last frame, facing left.
    void expect() {
        using namespace platform;
        auto pos = shell->outer_position();
        auto size = shell->outer_size();
        auto st = shell->status();
        if (!pos || !size || !st) {
            say("end");
            return;
        }
        const PetAnimation& anim = pet_animation_for("jump");
        const win::SpriteSheet& sheet = win::embedded_sheets()[static_cast<int>(anim.sheet)];
        const win::PixelRect box = win::pet_box_pixels(*size, st->scale);
        const win::PixelRect sprite = win::sprite_pixels(box, anim.frame_width, st->scale);
        const int k = win::sprite_factor(st->scale);
        const int frame = anim.frames - 1;
        int opaque = 0;
        for (int sy = 0; sy < sheet.height && opaque < 400; sy += 3) {
            for (int sx = 0; sx < anim.frame_width; sx += 3) {
                const win::Pixel p = sheet.px[static_cast<std::size_t>(sy) * sheet.width +
                                              frame * anim.frame_width + sx];
                if (win::alpha_of(p) != 255) continue;
                // Every screen pixel of the sprite pixel's block.
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        say("expect " + std::to_string(pos->x + sprite.x + sx * k + i) + " " +
                            std::to_string(pos->y + sprite.y + sy * k + j) + " " +
                            std::to_string((p >> 16) & 0xff) + " " +
                            std::to_string((p >> 8) & 0xff) + " " + std::to_string(p & 0xff));
                ++opaque;
            }
        }
        // Left of the frame and above it nothing is drawn.
        for (int y = 2; y < size->height; y += 17)
            for (int x = 2; x < sprite.x - 2; x += 13)
                say("clear " + std::to_string(pos->x + x) + " " + std::to_string(pos->y + y));
        for (int y = 2; y < sprite.y - 2; y += 11)
            for (int x = sprite.x; x < size->width - 2; x += 13)
                say("clear " + std::to_string(pos->x + x) + " " + std::to_string(pos->y + y));
        say("end");
    }

    void caption(const std::string& text) {
        using namespace platform;
        shell->set_pet_caption(text);
        auto pos = shell->outer_position();
        auto size = shell->outer_size();
        auto st = shell->status();
        if (!pos || !size || !st) {
            say("capbox error");
            return;
        }
        const double s = st->scale;
        const win::TextMask t =
            win::render_text(text, {kCaptionFontPx * s, 400, win::to_physical(kCaptionTextMax, s),
                                    win::TextLayout::OneLineCut});
        const PetRect b = pet_box(size->width / s, size->height / s);
        win::PixelRect r = win::to_pixels(caption_rect(b, t.width / s, t.height / s), s);
        r.x += pos->x;
        r.y += pos->y;
        say(rect_line("capbox", r));
    }

    void start_engine(bool is_busy) {
        busy->store(is_busy);
        if (engine) return;
        stand_in = false;
        pet::PetEngineDeps deps;
        deps.shell = shell;
        deps.accessibility = accessibility;
        deps.events = std::make_shared<util::EventBus>();
        deps.clock = util::system_clock();
        deps.chat_open = std::make_shared<std::atomic<bool>>(false);
        deps.busy = [b = busy] { return b->load(); };
        engine = std::make_unique<pet::PetEngine>(std::move(deps));
        engine->start();
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "hold") {
            std::lock_guard lock(mu);
            in >> state >> facing;
        } else if (word == "move") {
            double x = 0, y = 0;
            in >> x >> y;
            auto moved = shell->set_position(x, y);
            say(moved ? where() : "pos error " + moved.error().message);
        } else if (word == "where") {
            say(where());
        } else if (word == "box") {
            say(rect_line("box", box()));
        } else if (word == "expect") {
            expect();
        } else if (word == "caption") {
            std::string text;
            std::getline(in, text);
            caption(text.empty() ? text : text.substr(1));
        } else if (word == "engine") {
            std::string how;
            in >> how;
            start_engine(how == "busy");
        } else if (word == "field") {
            int x = 0, y = 0, w = 0, h = 0;
            in >> x >> y >> w >> h;
            accessibility->set(x, y, w, h);
        } else if (word == "capture") {
            std::string how;
            in >> how;
            auto done = shell->set_hidden_from_capture(how == "on");
            say(done ? "capture ok" : "capture " + done.error().message);
        } else if (word == "animations") {
            std::string how;
            in >> how;
            const BOOL on = how == "on";
            const BOOL set = ::SystemParametersInfoW(
                SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(on)),
                SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
            BOOL now = !on;
            ::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &now, 0);
            say(set && now == on ? "animations ok" : "animations refused");
        } else if (word == "focus") {
            auto done = shell->focus();
            say(done ? "focus ok" : "focus " + done.error().message);
        } else if (word == "status") {
            auto st = shell->status();
            if (!st) {
                say("status error");
                return;
            }
            std::ostringstream out;
            out << "status " << st->scale << " " << (st->clicks_pass ? 1 : 0) << " " << st->state
                << " " << st->paints << " " << (st->reduced_motion ? 1 : 0) << " "
                << (st->focused ? 1 : 0);
            say(out.str());
        } else if (word == "quit") {
            if (engine) engine->stop();
            shell->quit();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--below") {
        make_below_window();
        say("ready");
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        return 0;
    }
    auto made = WinPetShell::create();
    if (!made) {
        std::fprintf(stderr, "pet_probe: %s\n", made.error().message.c_str());
        return 1;
    }
    Probe probe;
    probe.shell = *made;
    make_below_window();
    probe.shell->on_pet_activate([] { say("activated"); });

    std::thread reader;
    platform::WindowConfig config;
    auto ran = probe.shell->run(config, [&] {
        // The engine's stand-in: the held look every tick, as the engine hands it over.
        probe.shell->repeat(33, [&probe] {
            if (!probe.stand_in) return false;
            std::string state, facing;
            {
                std::lock_guard lock(probe.mu);
                state = probe.state;
                facing = probe.facing;
            }
            probe.shell->show_pet_look(state, facing);
            return true;
        });
        reader = std::thread([&probe] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                probe.command(line);
                if (line == "quit") return;
            }
            probe.shell->quit();
        });
        say("ready");
    });
    if (reader.joinable()) reader.join();
    probe.engine.reset();
    if (!ran) {
        std::fprintf(stderr, "pet_probe: %s\n", ran.error().message.c_str());
        return 1;
    }
    return 0;
}
