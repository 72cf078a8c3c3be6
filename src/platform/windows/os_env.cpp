#include <stdlib.h>
#include <windows.h>

#include <cwchar>

#include "platform/os/env.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::os {

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wname = win::utf16_of(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (n < value.size()) {
            value.resize(n);
            return win::utf8_of(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

bool set_env_if_unset(const std::string& name, const std::string& value) {
    if (get_env(name)) return true;
    // _wputenv_s updates both the C runtime's copy (std::getenv) and the process's (children).
    // Windows has no empty variables: an empty value leaves the variable unset.
    return ::_wputenv_s(win::utf16_of(name).c_str(), win::utf16_of(value).c_str()) == 0;
}

void unset_env(const std::string& name) {
    // An empty value removes the variable from both copies.
    ::_wputenv_s(win::utf16_of(name).c_str(), L"");
}

std::vector<std::pair<std::string, std::string>> env_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring entry(e);
        // Entries such as "=C:=C:\\" (a drive's folder) start with '=' and are no variables.
        const auto eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        out.emplace_back(win::utf8_of(entry.substr(0, eq)), win::utf8_of(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace ruvo::os
