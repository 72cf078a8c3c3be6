/*
 * Turns dotenv text into name and value pairs and puts them into the process environment. The
 * loaders read a file, pass it through parse_dotenv and set the pairs in file order, each only if
 * its variable is unset; a value already in the environment therefore wins over the file, and the
 * first of two lines with the same name wins over the second. find_dotenv_upwards only locates a
 * file and loads nothing.
 */
#include "lib/dotenv.hpp"

#include <algorithm>
#include <optional>

#include "platform/os/env.hpp"
#include "util/file_io.hpp"

namespace ruvo::lib {
namespace {

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view strip_blanks(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

EnvPairs parse_dotenv(std::string_view text) {
    EnvPairs out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto rest_of_line = [&](std::size_t from) {
        std::size_t e = text.find('\n', from);
        return e == std::string_view::npos ? n : e;
    };
    while (i < n) {
        std::size_t eol = rest_of_line(i);
        std::string_view line = strip_blanks(text.substr(i, eol - i));
        // Moves to the next line before the checks, so each skip below can simply continue.
        // Without a last newline this is n + 1, which ends the loop.
        i = eol + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = strip_blanks(line.substr(7));
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = strip_blanks(line.substr(0, eq));
        bool key_ok = !key.empty();
        for (char c : key) key_ok = key_ok && is_key_char(c);
        if (!key_ok) continue;

        // Position of the value in the whole text, so quoted values may run past the line.
        std::size_t vpos = static_cast<std::size_t>(line.data() - text.data()) + eq + 1;
        while (vpos < n && is_blank(text[vpos])) ++vpos;
        if (vpos < n && (text[vpos] == '"' || text[vpos] == '\'')) {
            const char quote = text[vpos];
            std::string value;
            std::size_t j = vpos + 1;
            bool closed = false;
            for (; j < n; ++j) {
                char c = text[j];
                if (c == quote) {
                    closed = true;
                    break;
                }
                // Escapes count in double quotes only. An escaped quote is consumed here and so
                // does not close the value; an unknown escape such as \d keeps its backslash.
                if (quote == '"' && c == '\\' && j + 1 < n) {
                    char e = text[++j];
                    switch (e) {
                        case 'n':
                            value += '\n';
                            break;
                        case 'r':
                            value += '\r';
                            break;
                        case 't':
                            value += '\t';
                            break;
                        case '"':
                            value += '"';
                            break;
                        case '\\':
                            value += '\\';
                            break;
                        case '$':
                            value += '$';
                            break;
                        default:
                            value += '\\';
                            value += e;
                    }
                    continue;
                }
                value += c;
            }
            // Here i still points just after the opening line, so the lines the search ran over
            // are parsed again: A="x followed by a line B=1 yields B alone.
            if (!closed) continue;  // an unterminated quote spoils only its own line
            out.emplace_back(std::string(key), std::move(value));
            // The closing quote at j may be several lines down; what follows it on that line is
            // ignored.
            i = rest_of_line(j) + 1;
            continue;
        }
        // The blank skip above stops at a newline, so vpos is at most eol and the length cannot
        // wrap around.
        std::string_view value = text.substr(vpos, eol - vpos);
        // " #" starts a comment after an unquoted value.
        for (std::size_t k = 0; k < value.size(); ++k) {
            // So a#b stays whole, a #b gives a, and a value that starts with # is empty.
            if (value[k] == '#' && (k == 0 || is_blank(value[k - 1]))) {
                value = value.substr(0, k);
                break;
            }
        }
        out.emplace_back(std::string(key), std::string(strip_blanks(value)));
    }
    return out;
}

bool load_dotenv_file(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    if (!text) return false;
    for (const auto& [k, v] : parse_dotenv(*text)) {
        os::set_env_if_unset(k, v);
    }
    return true;
}

std::vector<std::string> load_dotenv_file(const std::filesystem::path& path,
                                          const std::vector<std::string>& refused) {
    std::vector<std::string> held;
    auto text = util::read_file(path);
    if (!text) return held;
    for (const auto& [k, v] : parse_dotenv(*text)) {
        if (std::find(refused.begin(), refused.end(), k) != refused.end()) {
            // Recorded even when the variable is already set; a name on two lines is listed twice.
            held.push_back(k);
            continue;
        }
        os::set_env_if_unset(k, v);
    }
    return held;
}

std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& start) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        // With ec, a folder that cannot be examined counts as having no file, and the climb goes
        // on.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The root is its own parent, which ends the climb: from /a/b the folders tried are /a/b,
        // /a and /.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

}  // namespace ruvo::lib
