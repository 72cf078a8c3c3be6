#include "platform/windows/command_line.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>

#include "platform/windows/utf16.hpp"
#include "util/text.hpp"

namespace ruvo::platform::win {
namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool is_switch(const std::string& arg, std::string_view name) {
    return arg.size() == name.size() && util::ascii_lower(arg) == name;
}

}  // namespace

std::wstring quoted_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one is doubled and the
        // quote escaped.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, every backslash is doubled so that none escapes it.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

bool is_batch_file(const std::filesystem::path& program) {
    const std::wstring ext = lower(program.extension().wstring());
    return ext == L".bat" || ext == L".cmd";
}

std::wstring command_line_of(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
    // The program's name is read by other rules (up to the next quote, no escapes): always in
    // quotes, which a path cannot contain.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    const bool cmd = lower(program.filename().wstring()) == L"cmd.exe";
    bool strip_switch = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (cmd && (is_switch(args[i], "/c") || is_switch(args[i], "/k"))) {
            if (!strip_switch) line += L" /s";
            line += L" " + os::win::utf16_of(args[i]) + L" \"";
            for (std::size_t j = i + 1; j < args.size(); ++j) {
                if (j > i + 1) line += L' ';
                line += os::win::utf16_of(args[j]);
            }
            line += L'"';
            return line;
        }
        if (cmd && is_switch(args[i], "/s")) strip_switch = true;
        line += L' ';
        line += quoted_argument(os::win::utf16_of(args[i]));
    }
    return line;
}

std::string console_text(std::string bytes, unsigned code_page) {
    // A sequence cut off at the end (at most three bytes) does not make the rest foreign.
    std::size_t keep = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) != 0x80) {
            if ((c & 0xC0) == 0xC0) keep = bytes.size() - back;
            break;
        }
    }
    if (util::is_valid_utf8(std::string_view(bytes).substr(0, keep))) return bytes;
    if (code_page == CP_UTF8 || bytes.size() > static_cast<std::size_t>(INT_MAX)) return bytes;
    const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        nullptr, 0);
    if (n <= 0) return bytes;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                          n);
    return os::win::utf8_of(wide);
}

}  // namespace ruvo::platform::win
