// Asks every running ruvo.exe to end, as the system's end request does: the test's way to stop
// the desktop program, which has no console to be sent Ctrl+C through. Exit code 0 when one was
// asked, 1 when none runs.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

#include "platform/process_signals.hpp"

int main() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 2;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int asked = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"ruvo.exe") != 0) continue;
        if (ruvo::platform::ask_to_end(static_cast<ruvo::platform::ProcessId>(entry.th32ProcessID)))
            ++asked;
    }
    ::CloseHandle(snapshot);
    std::printf("asked %d\n", asked);
    return asked > 0 ? 0 : 1;
}
