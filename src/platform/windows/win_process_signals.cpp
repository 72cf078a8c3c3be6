// The program's own requests on Windows: Ctrl+C, Ctrl+Break, the console window closing, a
// logoff or shutdown end it, and so does another program through a named event that carries
// its process id (a desktop program has no console to be sent Ctrl+C through); a second start
// asks it to show itself through another such event.

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/process_signals.hpp"

namespace ruvo::platform {
namespace {

std::atomic<DWORD> g_end_request{0xFFFFFFFF};
HANDLE g_end_event = nullptr;
HANDLE g_show_event = nullptr;
HANDLE g_asked_to_end = nullptr;
constexpr DWORD kAskedToEnd = 0xFFFFFFFE;

std::wstring show_event_name(ProcessId pid) {
    return L"Local\\RUVO-show-" + std::to_wstring(pid);
}

std::wstring end_event_name(ProcessId pid) {
    return L"Local\\RUVO-end-" + std::to_wstring(pid);
}

const char* end_name(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return "CTRL_C";
        case CTRL_BREAK_EVENT:
            return "CTRL_BREAK";
        case CTRL_CLOSE_EVENT:
            return "CTRL_CLOSE";
        case CTRL_LOGOFF_EVENT:
            return "CTRL_LOGOFF";
        case CTRL_SHUTDOWN_EVENT:
            return "CTRL_SHUTDOWN";
        case kAskedToEnd:
            return "end request";
        default:
            return "console";
    }
}

BOOL WINAPI on_console_event(DWORD type) {
    DWORD none = 0xFFFFFFFF;
    g_end_request.compare_exchange_strong(none, type);
    if (g_end_event != nullptr) ::SetEvent(g_end_event);
    // After the handler returns from a close, logoff or shutdown the system ends the process:
    // the program gets the time it is given to save and stop (it ends itself sooner).
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4500);
    return TRUE;
}

}  // namespace

void hold_process_requests() {
    if (g_end_event == nullptr) g_end_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_show_event == nullptr)
        g_show_event =
            ::CreateEventW(nullptr, FALSE, FALSE, show_event_name(::GetCurrentProcessId()).c_str());
    // Ctrl+C is handled (a desktop program started without a console begins with it ignored).
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    if (g_asked_to_end == nullptr)
        g_asked_to_end =
            ::CreateEventW(nullptr, FALSE, FALSE, end_event_name(::GetCurrentProcessId()).c_str());
}

void watch_process_requests(std::stop_token stop, const std::function<void()>& on_show,
                            const std::function<void(const std::string& how)>& on_end) {
    if (g_end_event == nullptr) hold_process_requests();
    HANDLE waits[3] = {g_end_event};
    DWORD count = 1;
    DWORD show = WAIT_FAILED, asked = WAIT_FAILED;
    if (g_show_event != nullptr) {
        show = WAIT_OBJECT_0 + count;
        waits[count++] = g_show_event;
    }
    if (g_asked_to_end != nullptr) {
        asked = WAIT_OBJECT_0 + count;
        waits[count++] = g_asked_to_end;
    }
    while (!stop.stop_requested()) {
        const DWORD w = ::WaitForMultipleObjects(count, waits, FALSE, 100);
        if (w == WAIT_OBJECT_0) {
            on_end(end_name(g_end_request.load()));
            return;
        }
        if (w == asked) {
            on_end(end_name(kAskedToEnd));
            return;
        }
        if (w == show) on_show();
    }
}

bool ask_to_show(ProcessId holder) {
    if (holder <= 0) return false;
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, show_event_name(holder).c_str());
    if (event == nullptr) return false;
    const bool ok = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return ok;
}

bool ask_to_end(ProcessId holder) {
    if (holder <= 0) return false;
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, end_event_name(holder).c_str());
    if (event == nullptr) return false;
    const bool ok = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return ok;
}

bool stdout_is_terminal() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace ruvo::platform
