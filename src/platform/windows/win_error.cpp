#include "platform/windows/win_error.hpp"

#include <windows.h>

#include <cstdio>

#include "platform/windows/utf16.hpp"

namespace ruvo::platform::win {
namespace {

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) {
        std::wstring_view w(buf, n);
        while (!w.empty() &&
               (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
            w.remove_suffix(1);
        text = os::win::utf8_of(w);
    }
    if (buf) ::LocalFree(buf);
    return text;
}

}  // namespace

std::string error_text(const std::string& what, unsigned long code) {
    const std::string message = system_message(code);
    if (message.empty()) return what + " (code " + std::to_string(code) + ")";
    return what + ": " + message + " (code " + std::to_string(code) + ")";
}

std::string last_error_text(const std::string& what) {
    return error_text(what, ::GetLastError());
}

std::string hresult_text(const std::string& what, long hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    const std::string message = system_message(static_cast<unsigned long>(hr));
    if (message.empty()) return what + " (" + code + ")";
    return what + ": " + message + " (" + code + ")";
}

}  // namespace ruvo::platform::win
