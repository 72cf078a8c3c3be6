#include "platform/windows/win_host.hpp"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/os/env.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::platform {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
        out = std::filesystem::path(path);
    ::CoTaskMemFree(path);
    return out;
}

std::string this_windows() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto rtl_get_version =
        ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(
                               reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
    if (rtl_get_version == nullptr || rtl_get_version(&info) != 0) return "Windows";
    return windows_name_of(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace

std::string windows_name_of(unsigned major, unsigned minor, unsigned build) {
    if (major == 10 && minor == 0) return build >= 22000 ? "Windows 11" : "Windows 10";
    if (major == 6) {
        switch (minor) {
            case 3:
                return "Windows 8.1";
            case 2:
                return "Windows 8";
            case 1:
                return "Windows 7";
            case 0:
                return "Windows Vista";
            default:
                break;
        }
    }
    return "Windows " + std::to_string(major) + "." + std::to_string(minor);
}

Host windows_host(ShellKind shell, std::filesystem::path shell_program) {
    Host host;
    host.os = HostOs::Windows;
    host.os_name = this_windows();
    host.home = known_folder(FOLDERID_Profile);
    if (host.home.empty()) {
        if (auto profile = os::get_env("USERPROFILE"); profile && !profile->empty())
            host.home = std::filesystem::path(os::win::utf16_of(*profile));
    }
    auto folder = [&](REFKNOWNFOLDERID id, const wchar_t* fallback) {
        std::filesystem::path dir = known_folder(id);
        return dir.empty() ? host.home / fallback : dir;
    };
    host.desktop = folder(FOLDERID_Desktop, L"Desktop");
    host.documents = folder(FOLDERID_Documents, L"Documents");
    host.downloads = folder(FOLDERID_Downloads, L"Downloads");
    host.shell = shell;
    host.shell_program = std::move(shell_program);
    return host;
}

}  // namespace ruvo::platform
