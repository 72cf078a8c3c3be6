#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "platform/os/program_args.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::os {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(win::utf8_of(wide[i]));
    ::LocalFree(wide);
    return out;
}

namespace {

// A handle that goes somewhere: inherited from the parent (a pipe, a file, a console).
bool handed_over(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void reach_console() {
    // A console program has its console already; a desktop one has none of its own.
    if (::GetConsoleWindow() != nullptr) return;
    const bool out = handed_over(STD_OUTPUT_HANDLE);
    const bool err = handed_over(STD_ERROR_HANDLE);
    // Started from a console: its Ctrl+C and its closing reach this program from now on, and
    // what is not redirected elsewhere is shown there.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (!err && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (!handed_over(STD_INPUT_HANDLE)) (void)std::freopen("CONIN$", "r", stdin);
}

void use_utf8_console() {
    // Both fail harmlessly when the process has no console (its output goes to a pipe or a
    // file, which receive the UTF-8 bytes unchanged).
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace ruvo::os
