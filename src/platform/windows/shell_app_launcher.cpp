#include "platform/windows/shell_app_launcher.hpp"

#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>

#include <cctype>
#include <cwctype>
#include <filesystem>

#include "platform/os/env.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool is_url(const std::string& t) {
    std::string lower;
    for (char c : t.substr(0, 7))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "mailto:") return true;
    const auto colon = t.find("://");
    // "C://x" is a drive, not a scheme.
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(t[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = t[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

fs::path profile_folder() {
    if (auto profile = os::get_env("USERPROFILE"); profile && !profile->empty())
        return fs::path(os::win::utf16_of(*profile));
    return fs::current_path();
}

// `~` and `~/...` (or `~\...`) name the profile folder; other relative paths are taken from it.
fs::path resolve_path(const std::string& target, const fs::path& home) {
    if (target == "~") return home;
    if (target.starts_with("~/") || target.starts_with("~\\"))
        return home / fs::path(os::win::utf16_of(target.substr(2)));
    const fs::path p(os::win::utf16_of(target));
    return p.is_absolute() ? p : home / p;
}

util::Error not_found(const std::string& target) {
    return util::Error("no program, file or folder named '" + target + "'");
}

// COM for the shell's handlers, on this thread for the length of one call.
class ComScope {
  public:
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

util::Result<void> shell_open(const std::wstring& file, const std::wstring& params,
                              const fs::path& folder, const std::string& target) {
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    const std::wstring dir = folder.wstring();
    info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) return {};
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return not_found(target);
    if (err == ERROR_NO_ASSOCIATION)
        return util::Error("no application is set to open '" + target + "'");
    return util::Error(win::error_text("could not open '" + target + "'", err));
}

// A program of its own: not in RUVO's job or console, its window shown as usual.
util::Result<void> start_program(const fs::path& program, const std::string& args,
                                 const fs::path& folder, const std::string& target) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    if (!args.empty()) line += L" " + os::win::utf16_of(args);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = folder.wstring();
    const DWORD base = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE;
    BOOL ok = FALSE;
    DWORD err = 0;
    for (DWORD flags : {base | CREATE_BREAKAWAY_FROM_JOB, base}) {
        ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              dir.empty() ? nullptr : dir.c_str(), &info, &pi);
        if (ok) break;
        err = ::GetLastError();
        if (err != ERROR_ACCESS_DENIED) break;
    }
    if (!ok) {
        if (err == ERROR_BAD_EXE_FORMAT)
            return util::Error("'" + target + "' is not a program Windows can run");
        return util::Error(win::error_text("could not start '" + target + "'", err));
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

bool is_program(const fs::path& p) {
    std::wstring ext = p.extension().wstring();
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext == L".exe" || ext == L".com";
}

}  // namespace

util::Result<void> ShellAppLauncher::launch(const std::string& raw_target,
                                            const std::string& raw_args) {
    const std::string target = trimmed(raw_target);
    const std::string args = trimmed(raw_args);
    if (target.empty()) return util::Error("nothing to launch: the target is empty");
    const fs::path home = profile_folder();
    if (is_url(target)) return shell_open(os::win::utf16_of(target), {}, {}, target);

    const bool bare = target.find_first_of("/\\:") == std::string::npos && !target.starts_with('~');
    if (bare) {
        if (auto program = win::find_windows_program(target))
            return start_program(*program, args, home, target);
    }
    const fs::path path = resolve_path(target, home);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (fs::is_regular_file(path, ec) && is_program(path))
            return start_program(path, args, path.parent_path(), target);
        // Files and folders open with their handler; a script or shortcut gets the arguments.
        return shell_open(path.wstring(), os::win::utf16_of(args), path.parent_path(), target);
    }
    if (!bare) return not_found(target);
    // Programs registered with the shell (App Paths) but not on PATH.
    return shell_open(os::win::utf16_of(target), os::win::utf16_of(args), home, target);
}

}  // namespace ruvo::platform
