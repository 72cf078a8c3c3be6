#include "platform/program_start.hpp"

#include <windows.h>

#include "platform/windows/command_line.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::platform {

util::Result<void> start_program_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    std::wstring line = win::command_line_of(program, args);
    // No console and no inherited handles: it must not hold the starter's pipes open.
    STARTUPINFOW info{};
    info.cb = sizeof info;
    // Out of the starter's job where the job allows it, so that ending the starter (a tool
    // client's host closing its job) does not end the program with it.
    const DWORD base = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION pi{};
    BOOL ok = FALSE;
    DWORD error = 0;
    for (DWORD flags : {base | CREATE_BREAKAWAY_FROM_JOB, base}) {
        ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              nullptr, &info, &pi);
        if (ok) break;
        error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED) break;
    }
    if (!ok)
        return util::Error(os::win::utf8_of(program.wstring()) + ": " + win::system_message(error));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

std::filesystem::path running_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"ruvo.exe";
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace ruvo::platform
