#include "platform/windows/chat_app_window.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/windows/dpi_scope.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_child_process.hpp"
#include "platform/windows/win_error.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kTarget = "ruvo_platform";
// The page's own title (ui/index.html), which the browser shows as the app window's.
constexpr const wchar_t* kPageTitle = L"RUVO";
// How long a started browser has to show its window; a cold start of a browser that updates
// itself first can take long.
constexpr auto kAppearWithin = 60s;
// How often the window is looked for while the browser starts, and checked while it shows.
constexpr auto kLookEvery = 50ms;
constexpr auto kCheckEvery = 150ms;

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::optional<fs::path> image_of(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
    ::CloseHandle(process);
    if (!ok) return std::nullopt;
    path.resize(size);
    return fs::path(path);
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (lower(a.lexically_normal().wstring()) == lower(b.lexically_normal().wstring())) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The browser's visible, unowned top-level window titled as the page, the started process's
// first when it has one (a second start may have handed the page to a browser already running).
HWND find_app_window(const fs::path& program, DWORD started_pid) {
    struct Search {
        const fs::path* program;
        DWORD started_pid;
        std::map<DWORD, bool> is_browser;  // by process id
        HWND first = nullptr;
        HWND started = nullptr;
    } search{&program, started_pid, {}, nullptr, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (!::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
            wchar_t title[64] = {};
            ::GetWindowTextW(hwnd, title, 64);
            if (std::wstring(title) != kPageTitle) return TRUE;
            DWORD pid = 0;
            ::GetWindowThreadProcessId(hwnd, &pid);
            auto known = s.is_browser.find(pid);
            if (known == s.is_browser.end()) {
                const auto image = image_of(pid);
                known = s.is_browser.emplace(pid, image && same_file(*image, *s.program)).first;
            }
            if (!known->second) return TRUE;
            if (!s.first) s.first = hwnd;
            if (pid == s.started_pid) {
                s.started = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.started ? search.started : search.first;
}

// To the front with the keyboard focus. The system grants that to the process the user last
// gave input to (they clicked the cat); when it refuses, this thread borrows the input state of
// the window in front for the call, which the system then accepts.
void bring_to_front(HWND hwnd) {
    if (::SetForegroundWindow(hwnd) && ::GetForegroundWindow() == hwnd) return;
    const HWND front = ::GetForegroundWindow();
    const DWORD front_thread = front ? ::GetWindowThreadProcessId(front, nullptr) : 0;
    const DWORD me = ::GetCurrentThreadId();
    const bool attached =
        front_thread != 0 && front_thread != me && ::AttachThreadInput(me, front_thread, TRUE);
    ::BringWindowToTop(hwnd);
    ::SetForegroundWindow(hwnd);
    if (attached) ::AttachThreadInput(me, front_thread, FALSE);
}

// Placed, shown and raised. Asynchronous where the system offers it: a browser that hangs does
// not hold the caller (the pet's UI thread).
void place_and_raise(HWND hwnd, const ChatPlacement& where) {
    win::PhysicalPixels physical;
    if (::IsIconic(hwnd)) ::ShowWindowAsync(hwnd, SW_RESTORE);
    ::SetWindowPos(hwnd, HWND_TOP, where.x, where.y, where.width, where.height,
                   SWP_SHOWWINDOW | SWP_ASYNCWINDOWPOS);
    ::ShowWindowAsync(hwnd, SW_SHOW);
    bring_to_front(hwnd);
}

}  // namespace

struct ChatAppWindow::Impl {
    fs::path profile_dir;
    std::shared_ptr<AppLauncher> fallback;
    ChatBrowser browser;

    mutable std::mutex mu;
    std::condition_variable cv;
    HWND window = nullptr;  // the app window once found
    bool wanted = false;    // shown by us and not closed since
    bool seen = false;      // seen on screen since the last show (hidden from then on means closed)
    bool launching = false;
    DWORD started_pid = 0;
    Clock::time_point give_up;
    ChatPlacement target;
    bool tab_opened = false;  // the default browser was asked to open the page
    std::function<void()> on_closed;
    bool stopping = false;
    std::thread watcher;

    util::Result<DWORD> start_browser(const std::string& address, const ChatPlacement& where);
    void watch();
    void closed(std::unique_lock<std::mutex>& lock, const char* why);
    util::Result<void> open_tab(const std::string& address);
};

util::Result<DWORD> ChatAppWindow::Impl::start_browser(const std::string& address,
                                                       const ChatPlacement& where) {
    std::error_code ec;
    fs::create_directories(profile_dir, ec);
    double scale = 1.0;
    {
        win::PhysicalPixels physical;
        const POINT centre{where.x + where.width / 2, where.y + where.height / 2};
        scale = win::monitor_scale(::MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST));
    }
    std::wstring line =
        app_window_command_line(browser.program, address, profile_dir, where, scale);
    // Not RUVO's secrets; our environment otherwise, as the browser would have from the shell.
    std::wstring environment = win::child_environment_block({});
    const std::wstring folder = profile_dir.wstring();
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // No console and none of our handles; out of RUVO's job where the job allows it, so that the
    // browser is the user's and not ended with a job that ends RUVO.
    const DWORD base = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = FALSE;
    DWORD error = 0;
    // The window it opens may come to the front, as the user's click on the cat asked.
    ::AllowSetForegroundWindow(ASFW_ANY);
    for (DWORD flags : {base | CREATE_BREAKAWAY_FROM_JOB, base}) {
        ok = ::CreateProcessW(browser.program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                              environment.data(), ec ? nullptr : folder.c_str(), &info, &pi);
        if (ok) break;
        error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED) break;
    }
    if (!ok)
        return util::Error(win::error_text(
            "could not start " + os::win::utf8_of(browser.program.wstring()), error));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

util::Result<void> ChatAppWindow::Impl::open_tab(const std::string& address) {
    if (!fallback) return util::Error("there is no browser to show the chat in");
    util::log_info(kTarget,
                   "the chat opens in the default browser, which RUVO cannot place, hide or watch");
    auto opened = fallback->launch(panel_address(address), "");
    if (opened) {
        std::lock_guard lock(mu);
        tab_opened = true;
    }
    return opened;
}

void ChatAppWindow::Impl::closed(std::unique_lock<std::mutex>& lock, const char* why) {
    wanted = false;
    util::log_info(kTarget, "the chat window was closed", {{"how", why}});
    auto handler = on_closed;
    lock.unlock();
    if (handler) handler();
    lock.lock();
}

void ChatAppWindow::Impl::watch() {
    std::unique_lock lock(mu);
    while (!stopping) {
        if (launching) {
            const DWORD pid = started_pid;
            lock.unlock();
            const HWND found = find_app_window(browser.program, pid);
            lock.lock();
            if (!launching) continue;
            if (found) {
                launching = false;
                window = found;
                seen = false;
                const bool show = wanted;
                const ChatPlacement where = target;
                lock.unlock();
                if (show)
                    place_and_raise(found, where);
                else
                    ::ShowWindowAsync(found, SW_HIDE);
                lock.lock();
            } else if (Clock::now() > give_up) {
                launching = false;
                util::log_warn(kTarget, "the chat window did not appear",
                               {{"browser", os::win::utf8_of(browser.program.wstring())}});
                if (wanted) closed(lock, "it never appeared");
            }
        } else if (window && wanted) {
            const HWND w = window;
            lock.unlock();
            const bool gone = !::IsWindow(w);
            const bool on_screen = !gone && ::IsWindowVisible(w);
            lock.lock();
            if (window == w && wanted) {
                if (gone) {
                    window = nullptr;
                    closed(lock, "window closed");
                } else if (on_screen) {
                    seen = true;
                } else if (seen) {
                    closed(lock, "window hidden");
                }
            }
        } else {
            cv.wait(lock, [this] { return stopping || launching || (window && wanted); });
            continue;
        }
        cv.wait_for(lock, launching ? kLookEvery : kCheckEvery, [this] { return stopping; });
    }
}

ChatAppWindow::ChatAppWindow(fs::path profile_dir, std::shared_ptr<AppLauncher> fallback,
                             ChatBrowser browser)
    : impl_(std::make_shared<Impl>()) {
    impl_->profile_dir = std::move(profile_dir);
    impl_->fallback = std::move(fallback);
    impl_->browser = std::move(browser);
    if (impl_->browser.kind == ChatBrowser::Kind::DefaultBrowser) {
        util::log_info(kTarget,
                       "no Edge and no RUVO_CHAT_BROWSER: the chat opens in the default browser");
        return;
    }
    util::log_info(kTarget, "the chat opens in an app window",
                   {{"browser", os::win::utf8_of(impl_->browser.program.wstring())}});
    impl_->watcher = std::thread([impl = impl_] { impl->watch(); });
}

ChatAppWindow::~ChatAppWindow() {
    HWND window = nullptr;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        window = impl_->window;
    }
    impl_->cv.notify_all();
    if (impl_->watcher.joinable()) {
        // Let go of by the closing handler itself (on the watching thread): that thread ends
        // on its own once the handler returns, holding what it uses until then.
        if (impl_->watcher.get_id() == std::this_thread::get_id())
            impl_->watcher.detach();
        else
            impl_->watcher.join();
    }
    // Its page cannot work without RUVO: the window goes with it.
    if (window && ::IsWindow(window)) ::PostMessageW(window, WM_CLOSE, 0, 0);
}

util::Result<void> ChatAppWindow::show(const std::string& address, const Placement& where) {
    Impl& m = *impl_;
    if (m.browser.kind == ChatBrowser::Kind::DefaultBrowser) {
        {
            std::lock_guard lock(m.mu);
            if (m.tab_opened) return {};
        }
        return m.open_tab(address);
    }
    std::unique_lock lock(m.mu);
    m.target = where;
    m.wanted = true;
    if (m.window && ::IsWindow(m.window)) {
        const HWND w = m.window;
        m.seen = false;
        lock.unlock();
        m.cv.notify_all();
        place_and_raise(w, where);
        return {};
    }
    m.window = nullptr;
    if (m.launching) return {};  // placed as asked once it appears
    lock.unlock();
    auto started = m.start_browser(address, where);
    if (!started) {
        util::log_warn(kTarget, "the chat's browser could not be started",
                       {{"error", started.error().message}});
        {
            std::lock_guard relock(m.mu);
            m.wanted = false;
        }
        return m.open_tab(address);
    }
    lock.lock();
    m.launching = true;
    m.started_pid = *started;
    m.give_up = Clock::now() + kAppearWithin;
    lock.unlock();
    m.cv.notify_all();
    return {};
}

void ChatAppWindow::hide() {
    Impl& m = *impl_;
    std::unique_lock lock(m.mu);
    m.tab_opened = false;
    m.wanted = false;
    const HWND w = m.window;
    lock.unlock();
    if (w && ::IsWindow(w)) ::ShowWindowAsync(w, SW_HIDE);
}

bool ChatAppWindow::visible() const {
    std::lock_guard lock(impl_->mu);
    return impl_->window && impl_->wanted && ::IsWindow(impl_->window) &&
           ::IsWindowVisible(impl_->window);
}

void ChatAppWindow::on_user_closed(std::function<void()> handler) {
    std::lock_guard lock(impl_->mu);
    impl_->on_closed = std::move(handler);
}

std::string ChatAppWindow::name() const {
    switch (impl_->browser.kind) {
        case ChatBrowser::Kind::Edge:
            return "Edge app window";
        case ChatBrowser::Kind::Setting:
            return os::win::utf8_of(impl_->browser.program.filename().wstring()) + " app window";
        case ChatBrowser::Kind::DefaultBrowser:
            break;
    }
    return "default browser";
}

}  // namespace ruvo::platform
