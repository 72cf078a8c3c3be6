#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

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

void use_utf8_console() {
    // Both fail harmlessly when the process has no console (its output goes to a pipe or a
    // file, which receive the UTF-8 bytes unchanged).
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace ruvo::os
