// A browser stand-in for the chat window's tests. It appends what happens to the file named by
// RUVO_RECORDER_LOG, one line each, fields separated by tabs (UTF-8):
//   start <pid> <arg>...       a start, with its arguments as it read them
//   shown <pid> <x,y,w,h>      a page window came on screen (or was moved there while shown)
//   hidden <pid>               a page window went off the screen
//   closed <pid>               a page window was closed
// It opens a top-level window titled as the chat page ("RUVO") at --window-position,
// --window-size, as an app window would. Like a Chromium-family browser, a second start on the
// same --user-data-dir hands its arguments to the first and leaves; the first opens another
// window for them. --no-startup-window starts it with none. It ends when its last page window
// is closed.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/utf16.hpp"

namespace {

std::vector<std::wstring> split_command_line(const wchar_t* line) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line, &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    ::LocalFree(argv);
    return args;
}

std::wstring value_of(const std::vector<std::wstring>& args, const std::wstring& name) {
    for (const auto& a : args) {
        if (a.rfind(name + L"=", 0) == 0) return a.substr(name.size() + 1);
    }
    return {};
}

void append(std::string line) {
    wchar_t log[MAX_PATH * 4] = {};
    if (::GetEnvironmentVariableW(L"RUVO_RECORDER_LOG", log, MAX_PATH * 4) == 0) return;
    line += "\n";
    HANDLE file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    ::CloseHandle(file);
}

std::string event(const char* what) {
    return std::string(what) + "\t" + std::to_string(::GetCurrentProcessId());
}

void record_start(const std::vector<std::wstring>& args) {
    std::string line = event("start");
    for (std::size_t i = 1; i < args.size(); ++i) line += "\t" + ruvo::os::win::utf8_of(args[i]);
    append(line);
}

int open_pages = 0;
HANDLE claim = nullptr;
HWND host = nullptr;

// The last page closed: the profile is free for the next start before this process ends.
void leave() {
    if (host) ::DestroyWindow(host);
    host = nullptr;
    if (claim) ::CloseHandle(claim);
    claim = nullptr;
    ::PostQuitMessage(0);
}

LRESULT CALLBACK page_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_WINDOWPOSCHANGED) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        if (pos->flags & SWP_HIDEWINDOW) {
            append(event("hidden"));
        } else if ((pos->flags & SWP_SHOWWINDOW) ||
                   (::IsWindowVisible(hwnd) && (~pos->flags & (SWP_NOMOVE | SWP_NOSIZE)))) {
            RECT r{};
            ::GetWindowRect(hwnd, &r);
            append(event("shown") + "\t" + std::to_string(r.left) + "," + std::to_string(r.top) +
                   "," + std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top));
        }
    }
    if (msg == WM_DESTROY) {
        append(event("closed"));
        if (--open_pages == 0) leave();
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void open_page(const std::vector<std::wstring>& args) {
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = 400, h = 300;
    std::swscanf(value_of(args, L"--window-position").c_str(), L"%d,%d", &x, &y);
    std::swscanf(value_of(args, L"--window-size").c_str(), L"%d,%d", &w, &h);
    const HWND page =
        ::CreateWindowExW(0, L"RuvoRecorderPage", L"RUVO", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y,
                          w, h, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (page) ++open_pages;
}

LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        const std::wstring line(static_cast<const wchar_t*>(data->lpData),
                                data->cbData / sizeof(wchar_t));
        open_page(split_command_line(line.c_str()));
        return TRUE;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Hands the start to the profile's first instance; false when it did not take it (yet).
bool hand_over(const std::wstring& profile) {
    HWND first = ::FindWindowW(L"RuvoRecorderHost", profile.c_str());
    if (!first) return false;
    const std::wstring line = ::GetCommandLineW();
    COPYDATASTRUCT data{0, static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)),
                        const_cast<wchar_t*>(line.c_str())};
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                 SMTO_ABORTIFHUNG, 2000, &answer) &&
           answer == TRUE;
}

}  // namespace

int main() {
    const std::vector<std::wstring> args = split_command_line(::GetCommandLineW());
    record_start(args);
    const std::wstring profile = value_of(args, L"--user-data-dir");
    const std::wstring name =
        L"Local\\ruvo-chat-recorder-" + std::to_wstring(std::hash<std::wstring>{}(profile));
    // The profile's first instance opens the page; a later one hands it over and leaves.
    for (int tries = 0;; ++tries) {
        claim = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
        ::CloseHandle(claim);
        claim = nullptr;
        if (hand_over(profile)) return 0;
        if (tries == 100) return 3;
        ::Sleep(50);
    }
    const HINSTANCE self = ::GetModuleHandleW(nullptr);
    WNDCLASSW page{};
    page.lpfnWndProc = page_proc;
    page.hInstance = self;
    page.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    page.lpszClassName = L"RuvoRecorderPage";
    WNDCLASSW host_class{};
    host_class.lpfnWndProc = host_proc;
    host_class.hInstance = self;
    host_class.lpszClassName = L"RuvoRecorderHost";
    if (!::RegisterClassW(&page) || !::RegisterClassW(&host_class)) return 4;
    host = ::CreateWindowExW(0, L"RuvoRecorderHost", profile.c_str(), WS_OVERLAPPED, 0, 0, 10, 10,
                             nullptr, nullptr, self, nullptr);
    // As a browser started in the background: running, no window yet.
    bool background = false;
    for (const auto& a : args) background = background || a == L"--no-startup-window";
    if (!background) {
        open_page(args);
        if (open_pages == 0) return 5;
    }
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
