#include "platform/windows/toolhelp_process_list.hpp"

#include <windows.h>
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <map>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/win_handle.hpp"

namespace ruvo::platform {
namespace {

// The first visible, titled top-level window of each process.
BOOL CALLBACK collect_title(HWND window, LPARAM param) {
    auto& titles = *reinterpret_cast<std::map<DWORD, std::string>*>(param);
    if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    wchar_t buf[512];
    const int n = ::GetWindowTextW(window, buf, 512);
    if (n <= 0) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    titles.emplace(pid, os::win::utf8_of(std::wstring_view(buf, static_cast<std::size_t>(n))));
    return TRUE;
}

std::uint64_t working_set(DWORD pid) {
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return 0;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

}  // namespace

util::Result<std::vector<ProcessEntry>> ToolhelpProcessList::list() {
    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return util::Error(win::last_error_text("could not list the processes"));
    std::map<DWORD, std::string> titles;
    ::EnumWindows(collect_title, reinterpret_cast<LPARAM>(&titles));

    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        ProcessEntry e;
        e.pid = static_cast<int>(entry.th32ProcessID);
        e.name = os::win::utf8_of(entry.szExeFile);
        e.memory_bytes = working_set(entry.th32ProcessID);
        if (auto it = titles.find(entry.th32ProcessID); it != titles.end())
            e.window_title = it->second;
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace ruvo::platform
