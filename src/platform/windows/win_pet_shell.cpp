#include "platform/windows/win_pet_shell.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "platform/windows/dpi_scope.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/win_pet_geometry.hpp"
#include "platform/windows/win_pet_paint.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_platform";
constexpr const wchar_t* kClassName = L"RuvoPetWindow";
const util::Error kNoWindow("no window");
const util::Error kLoopEnded("the window's message loop is not running");

constexpr UINT kRunQueued = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr UINT_PTR kLookTimer = 1;
constexpr UINT_PTR kFirstRepeatTimer = 100;
// Not in every SDK's headers: leave the window out of screen captures (Windows 10 2004 on).
constexpr DWORD kExcludeFromCapture = 0x11;
// How long a compositor gets to draw the screen without the window before it is read.
constexpr auto kRepaintWait = std::chrono::milliseconds(50);

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double uniform() {
    static std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

template <class Fn>
Fn user32_function(const char* name) {
    HMODULE m = ::GetModuleHandleW(L"user32.dll");
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

// Per-monitor dpi awareness (v2, else v1) for the process and the window's thread: the window
// then gets its monitor's true pixels and WM_DPICHANGED when it moves to another scale.
void become_dpi_aware() {
    using SetProcessFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using SetThreadFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static const auto set_process = user32_function<SetProcessFn>("SetProcessDpiAwarenessContext");
    static const auto set_thread = user32_function<SetThreadFn>("SetThreadDpiAwarenessContext");
    for (DPI_AWARENESS_CONTEXT context :
         {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE}) {
        // Refused when the process's awareness is set already (a manifest): the thread's holds.
        if (set_process) set_process(context);
        if (set_thread && set_thread(context) != nullptr) return;
    }
}

double window_scale(HWND hwnd) {
    using DpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto dpi_for_window = user32_function<DpiForWindowFn>("GetDpiForWindow");
    if (dpi_for_window) {
        if (const UINT dpi = dpi_for_window(hwnd); dpi > 0) return dpi / 96.0;
    }
    return win::monitor_scale(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

// Wine draws windows through the host's display server and keeps no capture affinity: there
// the window is left out of a capture by being drawn transparent instead.
bool capture_affinity_honoured() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version")) return false;
    using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto get_version = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!get_version || get_version(&v) != 0) return false;
    return v.dwMajorVersion > 10 || (v.dwMajorVersion == 10 && v.dwBuildNumber >= 19041);
}

MonitorInfo describe(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    MonitorInfo m;
    if (!::GetMonitorInfoW(monitor, &info)) return m;
    m.name = os::win::utf8_of(info.szDevice);
    // The work area: the cat walks on the taskbar's edge, not behind it.
    m.position = {info.rcWork.left, info.rcWork.top};
    m.size = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
    m.scale_factor = win::monitor_scale(monitor);
    return m;
}

}  // namespace

struct WinPetShell::Impl {
    WinPetShell* owner = nullptr;
    HWND hwnd = nullptr;
    double scale = 1;
    int width = kPetWindowWidth;  // logical, the cat's window
    int height = kPetWindowHeight;
    PhysicalSize chat_size{0, 0};  // logical size asked while the chat is open
    bool chat_size_known = false;

    PetScene scene{now_ms(), uniform};
    win::ScenePainter painter{win::embedded_sheets()};
    win::Canvas canvas;
    HDC memory_dc = nullptr;
    HBITMAP bitmap = nullptr;
    void* bits = nullptr;
    int bitmap_width = 0;
    int bitmap_height = 0;
    bool look_timer = false;
    int paints = 0;

    bool ignore_pointer = false;
    int passthrough = 0;
    bool clicks_pass = true;  // WS_EX_TRANSPARENT is set now
    bool pressed = false;
    bool focused = false;
    HWND last_other_focus = nullptr;
    std::function<void()> on_activate;

    bool reduced_motion = false;
    bool hidden_from_capture = false;
    bool off_for_capture = false;  // hidden for a capture, shown again after it
    bool affinity = capture_affinity_honoured();

    ChatHooks chat;
    bool panel_open = false;
    std::string chat_address;  // the page in its panel layout, once served

    UINT_PTR next_repeat = kFirstRepeatTimer;
    std::map<UINT_PTR, std::function<bool()>> repeats;

    ~Impl() {
        if (bitmap) ::DeleteObject(bitmap);
        if (memory_dc) ::DeleteDC(memory_dc);
    }

    PhysicalSize physical() const { return win::physical_size(width, height, scale); }

    RECT window_rect() const {
        RECT r{0, 0, 0, 0};
        ::GetWindowRect(hwnd, &r);
        return r;
    }

    // The cat's box on the screen (physical pixels).
    win::PixelRect box_on_screen() const {
        const RECT r = window_rect();
        win::PixelRect box = win::pet_box_pixels(physical(), scale);
        box.x += r.left;
        box.y += r.top;
        return box;
    }

    bool cursor_over_cat() const {
        POINT p{};
        if (!::GetCursorPos(&p)) return false;
        return box_on_screen().contains(p.x, p.y);
    }

    // Clicks reach the window only over the cat, and not at all while the agent acts or the
    // program asks for it; everywhere else they fall through to what lies below.
    void update_click_through() {
        if (!hwnd) return;
        const bool pass = ignore_pointer || passthrough > 0 || (!pressed && !cursor_over_cat());
        if (pass == clicks_pass) return;
        clicks_pass = pass;
        LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        ex = pass ? (ex | WS_EX_TRANSPARENT) : (ex & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
        ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex);
    }

    void read_reduced_motion() {
        BOOL animations = TRUE;
        if (!::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
            animations = TRUE;
        reduced_motion = !animations;
        scene.set_reduced_motion(reduced_motion);
    }

    bool ensure_bitmap(int w, int h) {
        if (bitmap && bitmap_width == w && bitmap_height == h) return true;
        if (!memory_dc) memory_dc = ::CreateCompatibleDC(nullptr);
        if (!memory_dc) return false;
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;  // top-down, as the canvas
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* new_bits = nullptr;
        HBITMAP made = ::CreateDIBSection(memory_dc, &bmi, DIB_RGB_COLORS, &new_bits, nullptr, 0);
        if (!made || !new_bits) return false;
        ::SelectObject(memory_dc, made);
        if (bitmap) ::DeleteObject(bitmap);
        bitmap = made;
        bits = new_bits;
        bitmap_width = w;
        bitmap_height = h;
        return true;
    }

    // Paints the look of this moment and hands it to the window.
    void present() {
        if (!hwnd) return;
        const PhysicalSize size = physical();
        if (!ensure_bitmap(size.width, size.height)) return;
        if (canvas.width != size.width || canvas.height != size.height)
            canvas = win::Canvas(size.width, size.height);
        const std::int64_t now = now_ms();
        scene.advance(now);
        painter.paint(canvas, scene, now, scale, focused);
        std::memcpy(bits, canvas.px.data(), canvas.px.size() * sizeof(win::Pixel));
        ::GdiFlush();
        const RECT r = window_rect();
        POINT at{r.left, r.top};
        SIZE extent{size.width, size.height};
        POINT origin{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        if (!::UpdateLayeredWindow(hwnd, nullptr, &at, &extent, memory_dc, &origin, 0, &blend,
                                   ULW_ALPHA)) {
            util::log_debug(kTarget, "the pet window could not be drawn",
                            {{"error", win::last_error_text("UpdateLayeredWindow")}});
        }
        ++paints;
    }

    // The look changed: draw it and arm the timer for its next change.
    void changed() {
        if (!hwnd || !::IsWindowVisible(hwnd)) {
            disarm();
            return;
        }
        present();
        reschedule();
    }

    void disarm() {
        if (look_timer) ::KillTimer(hwnd, kLookTimer);
        look_timer = false;
    }

    void reschedule() {
        disarm();
        const std::int64_t now = now_ms();
        const auto wait =
            static_cast<UINT>(std::max<std::int64_t>(1, scene.next_change(now) - now));
        look_timer = ::SetTimer(hwnd, kLookTimer, wait, nullptr) != 0;
    }

    win::PixelRect work_area() const {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
        return {info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                info.rcWork.bottom - info.rcWork.top};
    }

    ChatAppWindow::Placement chat_placement() const {
        const RECT r = window_rect();
        const win::PixelRect pet{r.left, r.top, r.right - r.left, r.bottom - r.top};
        const PhysicalSize want =
            win::physical_size(chat_size_known ? chat_size.width : 620,
                               chat_size_known ? chat_size.height : 540, scale);
        const win::PixelRect p = win::chat_placement(pet, want, work_area());
        return {p.x, p.y, p.width, p.height};
    }

    void show_chat() {
        if (!panel_open || chat_address.empty() || !chat.show) return;
        const ChatAppWindow::Placement where = chat_placement();
        if (auto shown = chat.show(chat_address, where); !shown) {
            util::log_warn(kTarget, "the chat could not be shown",
                           {{"error", shown.error().message}});
        }
    }

    void show_panel(bool open) {
        if (open == panel_open) return;
        panel_open = open;
        scene.set_chat_open(open, now_ms());
        if (open) {
            show_chat();
        } else if (chat.hide) {
            chat.hide();
        }
        changed();
    }

    void activate() {
        if (on_activate) on_activate();
    }

    // The window the user had before this one took the keyboard.
    void remember_other_focus() {
        HWND fg = ::GetForegroundWindow();
        if (fg && fg != hwnd) last_other_focus = fg;
    }

    void apply_dpi(double new_scale, const RECT* suggested) {
        if (new_scale <= 0) return;
        scale = new_scale;
        const PhysicalSize size = physical();
        const RECT r = suggested ? *suggested : window_rect();
        ::SetWindowPos(hwnd, nullptr, r.left, r.top, size.width, size.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        changed();
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case kRunQueued:
                owner->drain();
                return 0;
            case kQuit:
                ::PostQuitMessage(0);
                return 0;
            case WM_TIMER:
                if (wparam == kLookTimer) {
                    look_timer = false;
                    changed();
                } else if (auto it = repeats.find(wparam); it != repeats.end()) {
                    // The handler may end its own timer or start others: run a copy.
                    auto fn = it->second;
                    if (!fn()) {
                        ::KillTimer(hwnd, wparam);
                        repeats.erase(wparam);
                    }
                }
                return 0;
            case WM_NCHITTEST: {
                const POINT p{static_cast<short>(LOWORD(lparam)),
                              static_cast<short>(HIWORD(lparam))};
                const bool over = !ignore_pointer && passthrough == 0 &&
                                  (pressed || box_on_screen().contains(p.x, p.y));
                if (!over) {
                    update_click_through();
                    return HTTRANSPARENT;
                }
                return HTCLIENT;
            }
            case WM_MOUSEACTIVATE:
                // A click on the cat leaves the keyboard where it is: the chat it opens takes
                // it. (Under Wine a tool window activated by the click loses the activation at
                // once, and the press is cancelled with it.)
                return MA_NOACTIVATE;
            case WM_LBUTTONDOWN: {
                pressed = true;
                ::SetCapture(hwnd);
                return 0;
            }
            case WM_LBUTTONUP: {
                if (!pressed) return 0;
                pressed = false;
                ::ReleaseCapture();
                POINT p{};
                ::GetCursorPos(&p);
                if (box_on_screen().contains(p.x, p.y)) activate();
                update_click_through();
                return 0;
            }
            case WM_CAPTURECHANGED:
                pressed = false;
                return 0;
            case WM_KEYDOWN:
                if (wparam == VK_RETURN || wparam == VK_SPACE) {
                    activate();
                    return 0;
                }
                break;
            case WM_SETFOCUS:
                focused = true;
                changed();
                return 0;
            case WM_KILLFOCUS:
                focused = false;
                changed();
                return 0;
            case WM_DPICHANGED:
                apply_dpi(LOWORD(wparam) / 96.0, reinterpret_cast<const RECT*>(lparam));
                return 0;
            case WM_SETTINGCHANGE: {
                // Read again on any change: not every system names the setting it changed.
                const bool before = reduced_motion;
                read_reduced_motion();
                if (reduced_motion != before) changed();
                break;
            }
            case WM_CLOSE:
            case WM_ENDSESSION:
                // Closed or ended through the system: the program ends with its loop.
                if (message == WM_CLOSE || wparam) ::PostQuitMessage(0);
                return 0;
            default:
                break;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* self = static_cast<Impl*>(create->lpCreateParams);
            self->hwnd = hwnd;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
        return self->handle(message, wparam, lparam);
    }
};

WinPetShell::WinPetShell() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

WinPetShell::~WinPetShell() {
    if (impl_->hwnd) {
        ::SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(impl_->hwnd);
    }
}

util::Result<std::shared_ptr<WinPetShell>> WinPetShell::create(ChatHooks chat) {
    become_dpi_aware();
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Impl::proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // the hand
    wc.lpszClassName = kClassName;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return util::Error(win::last_error_text("could not register the pet window's class"));

    std::shared_ptr<WinPetShell> shell(new WinPetShell());
    Impl& impl = *shell->impl_;
    impl.chat = std::move(chat);
    // Top-most, out of the taskbar (a tool window), layered (per-pixel alpha), clicks passing
    // until the pointer is over the cat.
    const DWORD ex = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
    HWND hwnd = ::CreateWindowExW(ex, kClassName, L"RUVO", WS_POPUP, 0, 0, kPetWindowWidth,
                                  kPetWindowHeight, nullptr, nullptr, instance, &impl);
    if (!hwnd) return util::Error(win::last_error_text("could not create the pet window"));
    // A desktop the system cannot show (no display) gives windows no monitor to be on.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), &info) ||
        info.rcMonitor.right <= info.rcMonitor.left) {
        return util::Error("the desktop shows no monitor for the pet window");
    }
    shell->ui_thread_ = ::GetCurrentThreadId();
    shell->hwnd_.store(hwnd);
    impl.scale = window_scale(hwnd);
    impl.read_reduced_motion();
    return shell;
}

bool WinPetShell::enqueue(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
        queue_.push_back(std::move(task));
        if (!drain_posted_) {
            drain_posted_ = true;
            wake = true;
        }
    }
    if (wake && !::PostMessageW(static_cast<HWND>(hwnd_.load()), kRunQueued, 0, 0)) {
        std::lock_guard lock(mu_);
        drain_posted_ = false;
        return false;
    }
    return true;
}

void WinPetShell::drain() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) {
                drain_posted_ = false;
                return;
            }
            batch.swap(queue_);
        }
        for (auto& task : batch) task();
    }
}

template <class T>
util::Result<T> WinPetShell::on_ui(std::function<util::Result<T>()> fn) {
    if (::GetCurrentThreadId() == ui_thread_) return fn();
    auto task = std::make_shared<std::packaged_task<util::Result<T>()>>(std::move(fn));
    auto result = task->get_future();
    if (!enqueue([task] { (*task)(); })) return kLoopEnded;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return kLoopEnded;
    }
}

void WinPetShell::post(std::function<void()> fn) {
    if (::GetCurrentThreadId() == ui_thread_) {
        fn();
        return;
    }
    (void)enqueue(std::move(fn));
}

bool WinPetShell::repeat(int period_ms, std::function<bool()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
    }
    // A timer of the window's own loop: each period costs that loop one wake-up.
    auto start = [this, period_ms, fn = std::move(fn)]() mutable {
        Impl& impl = *impl_;
        if (!impl.hwnd) return;
        const UINT_PTR id = impl.next_repeat++;
        if (::SetTimer(impl.hwnd, id, static_cast<UINT>(std::max(1, period_ms)), nullptr))
            impl.repeats.emplace(id, std::move(fn));
    };
    if (::GetCurrentThreadId() == ui_thread_) {
        start();
        return true;
    }
    return enqueue(std::move(start));
}

util::Result<void> WinPetShell::run(const WindowConfig& config, std::function<void()> setup) {
    Impl& impl = *impl_;
    if (!impl.hwnd) return util::Error("the pet window is gone");
    if (::GetCurrentThreadId() != ui_thread_)
        return util::Error("the pet window's loop must run on the thread that created it");
    {
        std::lock_guard lock(mu_);
        accepting_ = true;
    }
    impl.width = std::max(config.min_width, config.width);
    impl.height = std::max(config.min_height, config.height);
    const PhysicalSize size = impl.physical();
    // The first place: bottom right of the primary monitor's work area, until the motion
    // engine places it.
    const MonitorInfo primary = describe(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
    ::SetWindowPos(impl.hwnd, HWND_TOPMOST, primary.position.x + primary.size.width - size.width,
                   primary.position.y + primary.size.height - size.height, size.width, size.height,
                   SWP_NOACTIVATE);
    // Shown without taking the keyboard from whatever has it.
    ::ShowWindow(impl.hwnd, SW_SHOWNOACTIVATE);
    impl.changed();
    window_open_.store(true);

    if (setup) setup();

    bool quit_now = false;
    {
        std::lock_guard lock(mu_);
        quit_now = quit_requested_;
    }
    if (!config.browser_address.empty()) {
        impl.chat_address = panel_address(config.browser_address);
        // Asked to open during set-up (an approval waiting at start): open now.
        if (impl.panel_open && !quit_now) impl.show_chat();
    }

    MSG msg;
    while (!quit_now && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }

    // The loop has ended: refuse new work, then let waiting callers see the window gone.
    {
        std::lock_guard lock(mu_);
        accepting_ = false;
    }
    window_open_.store(false);
    if (impl.panel_open && impl.chat.hide) impl.chat.hide();
    for (const auto& [id, fn] : impl.repeats) ::KillTimer(impl.hwnd, id);
    impl.repeats.clear();
    impl.disarm();
    HWND hwnd = impl.hwnd;
    impl.hwnd = nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
    hwnd_.store(nullptr);
    drain();
    return {};
}

void WinPetShell::quit() {
    std::lock_guard lock(mu_);
    quit_requested_ = true;
    if (!accepting_) return;
    ::PostMessageW(static_cast<HWND>(hwnd_.load()), kQuit, 0, 0);
}

util::Result<PhysicalPoint> WinPetShell::outer_position() {
    return on_ui<PhysicalPoint>([this]() -> util::Result<PhysicalPoint> {
        if (!impl_->hwnd) return kNoWindow;
        const RECT r = impl_->window_rect();
        return PhysicalPoint{r.left, r.top};
    });
}

util::Result<PhysicalSize> WinPetShell::outer_size() {
    return on_ui<PhysicalSize>([this]() -> util::Result<PhysicalSize> {
        if (!impl_->hwnd) return kNoWindow;
        const RECT r = impl_->window_rect();
        return PhysicalSize{r.right - r.left, r.bottom - r.top};
    });
}

util::Result<void> WinPetShell::set_position(double logical_x, double logical_y) {
    if (!std::isfinite(logical_x) || !std::isfinite(logical_y))
        return util::Error("position is not a number");
    return on_ui<void>([this, logical_x, logical_y]() -> util::Result<void> {
        Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        const int x = win::to_physical(logical_x, impl.scale);
        const int y = win::to_physical(logical_y, impl.scale);
        const RECT r = impl.window_rect();
        // A cat standing still asks for the place it has on every tick.
        if (r.left == x && r.top == y) return {};
        if (!::SetWindowPos(impl.hwnd, nullptr, x, y, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return util::Error(win::last_error_text("could not move the pet window"));
        return {};
    });
}

util::Result<void> WinPetShell::set_size(double logical_width, double logical_height) {
    if (!std::isfinite(logical_width) || !std::isfinite(logical_height))
        return util::Error("size is not a number");
    return on_ui<void>([this, logical_width, logical_height]() -> util::Result<void> {
        Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        const int w = static_cast<int>(std::lround(logical_width));
        const int h = static_cast<int>(std::lround(logical_height));
        if (w == impl.width && h == impl.height) return {};
        // Any other size is the chat's: it is placed with it, the cat's window keeps its own.
        impl.chat_size = {w, h};
        impl.chat_size_known = true;
        if (impl.panel_open) impl.show_chat();
        return {};
    });
}

util::Result<void> WinPetShell::show() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->hwnd) return kNoWindow;
        // During a capture it comes back once the capture is done.
        if (impl_->hidden_from_capture && !impl_->affinity) {
            impl_->off_for_capture = true;
            return {};
        }
        ::ShowWindow(impl_->hwnd, SW_SHOWNOACTIVATE);
        impl_->changed();
        return {};
    });
}

util::Result<void> WinPetShell::hide() {
    return on_ui<void>([this]() -> util::Result<void> {
        if (!impl_->hwnd) return kNoWindow;
        impl_->off_for_capture = false;
        ::ShowWindow(impl_->hwnd, SW_HIDE);
        impl_->disarm();
        return {};
    });
}

util::Result<void> WinPetShell::focus() {
    return on_ui<void>([this]() -> util::Result<void> {
        Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        // With the chat open the keyboard is the chat window's, which raised itself.
        if (impl.panel_open) return {};
        impl.remember_other_focus();
        if (!::SetForegroundWindow(impl.hwnd))
            return util::Error("the system kept the keyboard with another window");
        ::SetFocus(impl.hwnd);
        return {};
    });
}

util::Result<void> WinPetShell::set_always_on_top(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        if (!impl_->hwnd) return kNoWindow;
        if (!::SetWindowPos(impl_->hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
            return util::Error(win::last_error_text("could not keep the pet window on top"));
        return {};
    });
}

util::Result<void> WinPetShell::set_ignore_mouse_events(bool ignore) {
    return on_ui<void>([this, ignore]() -> util::Result<void> {
        if (!impl_->hwnd) return kNoWindow;
        impl_->ignore_pointer = ignore;
        impl_->update_click_through();
        return {};
    });
}

util::Result<void> WinPetShell::set_pointer_passthrough(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        if (!impl_->hwnd) return kNoWindow;
        impl_->passthrough = std::max(0, impl_->passthrough + (on ? 1 : -1));
        impl_->update_click_through();
        return {};
    });
}

util::Result<void> WinPetShell::set_hidden_from_capture(bool on) {
    return on_ui<void>([this, on]() -> util::Result<void> {
        Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        if (impl.hidden_from_capture == on) return {};
        impl.hidden_from_capture = on;
        if (impl.affinity) {
            if (::SetWindowDisplayAffinity(impl.hwnd, on ? kExcludeFromCapture : WDA_NONE))
                return {};
            // Refused (an older build than it claims): drawn transparent from now on.
            impl.affinity = false;
        }
        // Taken off the screen, its place, size and look kept (a user's hide stays as it is);
        // the screen shows it gone once the compositor has drawn the next frame. (Drawing it
        // transparent instead leaves it on the screen under Wine.)
        if (on) {
            if (::IsWindowVisible(impl.hwnd)) {
                impl.off_for_capture = true;
                ::ShowWindow(impl.hwnd, SW_HIDE);
                impl.disarm();
                std::this_thread::sleep_for(kRepaintWait);
            }
        } else if (impl.off_for_capture) {
            impl.off_for_capture = false;
            ::ShowWindow(impl.hwnd, SW_SHOWNOACTIVATE);
            impl.changed();
        }
        return {};
    });
}

NativeWindow WinPetShell::native_id() {
    return NativeWindow{reinterpret_cast<std::uint64_t>(hwnd_.load())};
}

util::Result<void> WinPetShell::yield_focus() {
    return on_ui<void>([this]() -> util::Result<void> {
        Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        if (::GetForegroundWindow() != impl.hwnd) return {};
        if (!impl.last_other_focus || !::IsWindowVisible(impl.last_other_focus))
            return util::Error("no other window had the focus before");
        if (!::SetForegroundWindow(impl.last_other_focus))
            return util::Error("the window used before did not take the focus back");
        return {};
    });
}

void WinPetShell::show_pet_look(const std::string& state, const std::string& facing) {
    post([this, state, facing] {
        Impl& impl = *impl_;
        if (!impl.hwnd) return;
        // Once a tick: whether the pointer is over the cat now decides where clicks go.
        impl.update_click_through();
        if (normalize_pet_state(state) == impl.scene.state() && facing == impl.scene.facing())
            return;
        impl.scene.set_state(state, now_ms());
        impl.scene.set_facing(facing);
        impl.changed();
    });
}

void WinPetShell::set_pet_caption(const std::string& text) {
    post([this, text] {
        impl_->scene.set_action_text(text, now_ms());
        impl_->changed();
    });
}

void WinPetShell::set_chat_panel(bool open) {
    post([this, open] { impl_->show_panel(open); });
}

void WinPetShell::on_pet_activate(std::function<void()> handler) {
    post([this, handler = std::move(handler)]() mutable {
        impl_->on_activate = std::move(handler);
    });
}

void WinPetShell::chat_closed_by_user() {
    post([this] {
        if (impl_->panel_open) impl_->activate();
    });
}

util::Result<MonitorInfo> WinPetShell::current_monitor() {
    return on_ui<MonitorInfo>([this]() -> util::Result<MonitorInfo> {
        if (!impl_->hwnd) return kNoWindow;
        HMONITOR m = ::MonitorFromWindow(impl_->hwnd, MONITOR_DEFAULTTONEAREST);
        if (!m) return util::Error("no monitor shows the window");
        return describe(m);
    });
}

util::Result<MonitorInfo> WinPetShell::primary_monitor() {
    return on_ui<MonitorInfo>([]() -> util::Result<MonitorInfo> {
        HMONITOR m = ::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
        if (!m) return util::Error("no monitor");
        return describe(m);
    });
}

util::Result<PhysicalPoint> WinPetShell::cursor_position() {
    return on_ui<PhysicalPoint>([]() -> util::Result<PhysicalPoint> {
        POINT p{};
        if (!::GetCursorPos(&p)) return util::Error(win::last_error_text("no pointer"));
        return PhysicalPoint{p.x, p.y};
    });
}

util::Result<WinPetShell::Status> WinPetShell::status() {
    return on_ui<Status>([this]() -> util::Result<Status> {
        const Impl& impl = *impl_;
        if (!impl.hwnd) return kNoWindow;
        return Status{impl.scale,  impl.clicks_pass,    impl.panel_open, impl.scene.state(),
                      impl.paints, impl.reduced_motion, impl.focused};
    });
}

}  // namespace ruvo::platform
