// A small program the Windows back end's tests start, doing one thing per first argument:
//   args           prints each further argument on a line of its own (UTF-8), as it read them
//   cwd            prints its working folder (UTF-8)
//   exit N         ends with exit code N
//   cat            copies its standard input to standard output
//   env NAME       prints the variable's value, or <unset>
//   tree           starts a copy of itself that sleeps, prints that copy's process id, sleeps
//   sleep MS       sleeps
//   burst N        writes N bytes to standard output and standard error, in turns
//   bytes HEX      writes the bytes to standard output
//   lines          writes "one\r\ntwo\n" and "three" without a newline, waits for its input
//                  to end, exits 7
//   marker TEXT    prints TEXT and waits (so that a process list can find it)
//   own DIR        claims DIR for itself; prints "owner PID" and waits for requests (each
//                  request to show prints "shown") until its input ends, or "held PID"
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_lock.hpp"
#include "platform/process_signals.hpp"
#include "platform/windows/utf16.hpp"

namespace {

void put(HANDLE h, const std::string& text) {
    DWORD wrote = 0;
    std::size_t done = 0;
    while (
        done < text.size() &&
        ::WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr))
        done += wrote;
}

void out(const std::string& text) {
    put(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    if (args.size() < 2) return 2;
    const std::wstring& mode = args[1];
    if (mode == L"args") {
        for (std::size_t i = 2; i < args.size(); ++i) out(ruvo::os::win::utf8_of(args[i]) + "\n");
        return 0;
    }
    if (mode == L"cwd") {
        wchar_t buf[MAX_PATH * 4];
        const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, buf);
        out(ruvo::os::win::utf8_of(std::wstring(buf, n)) + "\n");
        return 0;
    }
    if (mode == L"exit" && args.size() > 2) return std::stoi(args[2]);
    if (mode == L"cat") {
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) &&
               got > 0)
            out(std::string(buf, got));
        return 0;
    }
    if (mode == L"env" && args.size() > 2) {
        wchar_t buf[32768];
        const DWORD n = ::GetEnvironmentVariableW(args[2].c_str(), buf, 32768);
        out(n == 0 ? std::string("<unset>\n")
                   : ruvo::os::win::utf8_of(std::wstring(buf, n)) + "\n");
        return 0;
    }
    if (mode == L"tree") {
        std::wstring line = L"\"" + args[0] + L"\" sleep 60000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi))
            return 3;
        out(std::to_string(pi.dwProcessId) + "\n");
        ::Sleep(60000);
        return 0;
    }
    if (mode == L"sleep" && args.size() > 2) {
        ::Sleep(static_cast<DWORD>(std::stoul(args[2])));
        return 0;
    }
    if (mode == L"burst" && args.size() > 2) {
        const std::size_t n = std::stoul(args[2]);
        const std::string o(4096, 'o');
        const std::string e(4096, 'e');
        for (std::size_t done = 0; done < n; done += 4096) {
            const std::size_t k = std::min<std::size_t>(4096, n - done);
            out(o.substr(0, k));
            put(::GetStdHandle(STD_ERROR_HANDLE), e.substr(0, k));
        }
        return 0;
    }
    if (mode == L"bytes" && args.size() > 2) {
        std::string bytes;
        const std::string hex = ruvo::os::win::utf8_of(args[2]);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out(bytes);
        return 0;
    }
    if (mode == L"lines") {
        out("one\r\ntwo\n");
        put(::GetStdHandle(STD_ERROR_HANDLE), "three");
        char buf[256];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) &&
               got > 0) {
        }
        return 7;
    }
    if (mode == L"own" && args.size() > 2) {
        auto claim = ruvo::platform::claim_instance(std::filesystem::path(args[2]));
        if (!claim.ok()) return 4;
        if (!claim.value().lock) {
            out("held " + std::to_string(claim.value().holder) + "\n");
            return 0;
        }
        ruvo::platform::hold_process_requests();
        std::jthread watcher([](std::stop_token stop) {
            ruvo::platform::watch_process_requests(
                stop, [] { out("shown\n"); },
                [](const std::string& how) { out("end " + how + "\n"); });
        });
        out("owner " + std::to_string(::GetCurrentProcessId()) + "\n");
        char buf[256];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) &&
               got > 0) {
        }
        return 0;
    }
    if (mode == L"marker") {
        out(ruvo::os::win::utf8_of(args.size() > 2 ? args[2] : L"") + "\n");
        ::Sleep(60000);
        return 0;
    }
    return 2;
}
