/*
 * Picks the program that shows the chat and builds the command line that starts it.
 * find_chat_browser resolves the setting as a path or command name first, then as an App Paths
 * entry, and goes on to Edge's entry and at last to an empty choice. Both registry lookups end in
 * registered_program, which accepts an entry only when its file exists. app_window_command_line
 * converts the placement from physical pixels and passes the address through panel_address. No
 * state is kept between calls, so registry and disk are read anew each time.
 */
#include "platform/windows/chat_app_window_launch.hpp"

#include <windows.h>

#include <cmath>
#include <cwctype>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "ruvo_platform";

// Blanks outside the quotes go first, or the quotes would not be the first and last characters;
// blanks inside them stay. One pair is taken off, and a lone quote is left alone.
std::wstring unquoted(std::wstring text) {
    while (!text.empty() && std::iswspace(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && std::iswspace(text[first])) ++first;
    text.erase(0, first);
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// The default value of `key` under `root` in the given registry view, when it is text.
std::optional<std::wstring> default_value(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(MAX_PATH, L'\0');
    // Starts as "more data" so that the first pass runs; the value may grow between two reads,
    // hence several tries.
    LSTATUS status = ERROR_MORE_DATA;
    for (int tries = 0; tries < 4 && status == ERROR_MORE_DATA; ++tries) {
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        // REG_EXPAND_SZ comes back expanded.
        status =
            ::RegGetValueW(opened, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            // The byte count includes the terminator: 8 characters come back as 18 bytes, so 9
            // units, and the loop below drops the zero.
            value.resize(bytes / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0') value.pop_back();
        } else if (status == ERROR_MORE_DATA) {
            value.resize(bytes / sizeof(wchar_t) + 1);
        }
    }
    ::RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

// The colon makes a drive-relative name such as "C:tool" count as a path too.
bool names_a_path(const std::string& text) {
    return text.find_first_of("/\\:") != std::string::npos;
}

std::optional<fs::path> program_of_setting(const std::string& raw,
                                           const std::wstring& app_paths_key) {
    const std::wstring setting = unquoted(os::win::utf16_of(raw));
    if (setting.empty()) return std::nullopt;
    const std::string name = os::win::utf8_of(setting);
    if (auto found = win::find_windows_program(name)) {
        // A batch file would be read by cmd's rules, not the browser's.
        std::error_code ec;
        if (fs::is_regular_file(*found, ec) && !win::is_batch_file(*found)) return found;
    }
    // A path that was not found ends here, as App Paths keys are bare file names.
    if (names_a_path(name)) return std::nullopt;
    // A name the shell knows, as "chrome" is to Windows without being on PATH.
    fs::path exe(setting);
    // "chrome" is looked up as "chrome.exe"; a name with a dot, such as "my.tool", already has an
    // extension and stays as it is.
    if (!exe.has_extension()) exe += L".exe";
    return registered_program(exe.wstring(), app_paths_key);
}

std::string pixels(int a, int b) {
    return std::to_string(a) + "," + std::to_string(b);
}

}  // namespace

std::optional<fs::path> registered_program(const std::wstring& exe_name,
                                           const std::wstring& app_paths_key) {
    const std::wstring key = app_paths_key + L"\\" + exe_name;
    const std::pair<HKEY, REGSAM> places[] = {{HKEY_CURRENT_USER, 0},
                                              {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                                              {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
    for (const auto& [root, view] : places) {
        auto value = default_value(root, key, view);
        if (!value) continue;
        const fs::path program(unquoted(*value));
        std::error_code ec;
        // An entry left behind by a removed program does not end the search; the next place is
        // still tried.
        if (!program.empty() && fs::is_regular_file(program, ec)) return program;
    }
    return std::nullopt;
}

ChatBrowser find_chat_browser(const std::string& setting, const std::wstring& app_paths_key) {
    if (!util::trim(setting).empty()) {
        if (auto program = program_of_setting(setting, app_paths_key))
            return {ChatBrowser::Kind::Setting, *program};
        util::log_warn(kTarget, "RUVO_CHAT_BROWSER names no program that is there; passed over",
                       {{"setting", setting}});
    }
    if (auto edge = registered_program(L"msedge.exe", app_paths_key))
        return {ChatBrowser::Kind::Edge, *edge};
    // The default kind is DefaultBrowser, with an empty program path.
    return {};
}

// "page?a=1#t" becomes "page?a=1&layout=panel#t", and "page#t" becomes "page?layout=panel#t". An
// address that already has a layout, whatever its value, comes back unchanged, so a second pass
// adds nothing.
std::string panel_address(const std::string& address) {
    const std::size_t hash = address.find('#');
    const std::string head = address.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : address.substr(hash);
    // Searched in the head only: a question mark inside the fragment starts no query.
    const std::size_t query = head.find('?');
    if (query != std::string::npos) {
        for (const auto& pair : util::split(head.substr(query + 1), '&')) {
            if (pair.starts_with("layout=")) return address;
        }
        return head + (head.back() == '?' || head.back() == '&' ? "" : "&") + "layout=panel" +
               fragment;
    }
    return head + "?layout=panel" + fragment;
}

std::wstring app_window_command_line(const fs::path& program, const std::string& address,
                                     const fs::path& profile_dir, const ChatPlacement& where,
                                     double scale) {
    // Written as a negation so that NaN is caught along with zero and negative scales; it must
    // precede the lambda, which copies the scale.
    if (!(scale > 0)) scale = 1.0;
    // At scale 1.5, 300 physical pixels become 200, and 100 become 67 (66.67 rounded).
    const auto dip = [scale](int v) { return static_cast<int>(std::lround(v / scale)); };
    const std::vector<std::string> args = {
        "--app=" + panel_address(address),
        "--user-data-dir=" + os::win::utf8_of(profile_dir.wstring()),
        "--window-position=" + pixels(dip(where.x), dip(where.y)),
        "--window-size=" + pixels(dip(where.width), dip(where.height)),
        "--no-first-run",
        "--no-default-browser-check",
    };
    return win::command_line_of(program, args);
}

}  // namespace ruvo::platform
