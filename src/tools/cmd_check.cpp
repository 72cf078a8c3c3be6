#include "tools/cmd_check.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "tools/command_check.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

struct Ask {
    std::string reason;
};

[[noreturn]] void ask(std::string reason) {
    throw Ask{std::move(reason)};
}

[[noreturn]] void construct(std::string_view what) {
    ask("uses a shell construct RUVO does not check: " + std::string(what));
}

std::string shown(std::string_view word) {
    return util::truncate_text(std::string(word), 60);
}

// Variables that name a folder or the user and that RUVO's own environment fixes; their value
// is still looked at (below) before it is read as part of the line.
constexpr auto kStableVariables = std::to_array<std::string_view>({
    "userprofile",
    "homedrive",
    "homepath",
    "systemroot",
    "windir",
    "systemdrive",
    "temp",
    "tmp",
    "appdata",
    "localappdata",
    "programfiles",
    "programdata",
    "public",
    "username",
    "computername",
    "onedrive",
});

// cmd expands %NAME% before it reads the line: the value becomes part of the command, so one
// holding cmd's special characters could start another command.
std::string expand_variables(std::string_view line, const CmdEnvLookup& env) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out += line[i];
            continue;
        }
        const std::size_t end = line.find('%', i + 1);
        const std::string name = end == std::string_view::npos
                                     ? std::string()
                                     : std::string(line.substr(i + 1, end - i - 1));
        const std::string lower = util::ascii_lower(name);
        if (name.empty() || std::find(kStableVariables.begin(), kStableVariables.end(), lower) ==
                                kStableVariables.end())
            ask("uses a variable whose value cmd reads as part of the command: " +
                shown(line.substr(i, end == std::string_view::npos ? 20 : end - i + 1)));
        const std::optional<std::string> value = env ? env(name) : std::nullopt;
        if (!value || value->find_first_of("&|<>^%\"()!\r\n") != std::string::npos)
            ask("uses a variable whose value cmd reads as part of the command: %" + name + "%");
        out += *value;
        i = end;
    }
    return out;
}

struct Command {
    std::vector<std::string> words;
};

// Splits one line into commands (at & && || |), words (at blanks, with "quotes" and ^escapes
// undone) and redirections, which are checked as they come.
class CmdLine {
  public:
    explicit CmdLine(std::string_view s) : s_(s) {}

    std::vector<Command> commands() {
        std::vector<Command> out;
        Command current;
        bool any = false;
        while (true) {
            skip_blanks();
            if (i_ >= s_.size()) break;
            const char c = s_[i_];
            if (c == '&' || c == '|') {
                if (current.words.empty()) ask("could not be read safely (an empty command)");
                out.push_back(std::move(current));
                current = {};
                i_ += (peek(1) == c) ? 2 : 1;
                any = false;
                continue;
            }
            if (c == '(' || c == ')') construct("( ) blocks");
            if (c == '@' && current.words.empty() && !any) {
                ++i_;
                continue;
            }
            if (c == '<') {
                ++i_;
                target();  // read from a file: reading only
                continue;
            }
            if (c == '>') {
                redirect_output();
                continue;
            }
            std::string w = word();
            if (i_ < s_.size() && s_[i_] == '>' && (w == "1" || w == "2") && !quoted_) {
                redirect_output();
                continue;
            }
            current.words.push_back(std::move(w));
            any = true;
        }
        if (current.words.empty()) {
            if (!out.empty()) ask("could not be read safely (an empty command)");
            return out;
        }
        out.push_back(std::move(current));
        return out;
    }

  private:
    char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    static bool blank(char c) { return c == ' ' || c == '\t'; }

    void skip_blanks() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
    }

    static bool ends_word(char c) {
        return blank(c) || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
    }

    // One word: quotes keep special characters as text (cmd keeps the quotes, programs drop
    // them); outside quotes ^ makes the next character plain.
    std::string word() {
        std::string w;
        quoted_ = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                quoted_ = true;
                const std::size_t end = s_.find('"', i_ + 1);
                if (end == std::string_view::npos)
                    ask("could not be read safely (a quote is not closed)");
                w.append(s_.substr(i_ + 1, end - i_ - 1));
                i_ = end + 1;
                continue;
            }
            if (c == '^') {
                if (i_ + 1 >= s_.size()) ask("could not be read safely (a line ends in ^)");
                w += s_[i_ + 1];
                i_ += 2;
                continue;
            }
            if (ends_word(c)) break;
            w += c;
            ++i_;
        }
        return w;
    }

    std::string target() {
        skip_blanks();
        if (i_ >= s_.size() || ends_word(s_[i_]))
            ask("could not be read safely (a redirection without a target)");
        return word();
    }

    // > and >> (after an optional 1 or 2): only to the null device or onto the other stream.
    void redirect_output() {
        ++i_;
        if (i_ < s_.size() && s_[i_] == '>') ++i_;
        if (i_ < s_.size() && s_[i_] == '&') {
            ++i_;
            if (peek(0) == '1' || peek(0) == '2') {
                ++i_;
                return;
            }
            ask("could not be read safely (a redirection onto an unknown stream)");
        }
        const std::string to = target();
        const std::string lower = util::ascii_lower(to);
        if (lower == "nul" || lower == "nul:") return;
        ask("writes to a file: " + shown(to));
    }

    std::string_view s_;
    std::size_t i_ = 0;
    bool quoted_ = false;
};

bool is_option(const std::string& w, std::string_view name) {
    return util::ascii_lower(w) == name;
}

// The command's name as cmd finds it: "dir/w" is dir given /w, "echo." is echo; a program may
// be named with .exe.
std::string command_name(std::vector<std::string>& words) {
    std::string first = words[0];
    const std::string lower = util::ascii_lower(first);
    for (std::string_view internal : {"echo", "dir", "type", "ver", "vol"}) {
        if (lower.size() > internal.size() && lower.starts_with(internal)) {
            const char next = lower[internal.size()];
            if (next == '.' || next == ':' || next == '/' || next == ',' || next == ';' ||
                next == '=' || next == '+') {
                words.insert(words.begin() + 1,
                             first.substr(internal.size() + (next == '/' ? 0 : 1)));
                if (words[1].empty()) words.erase(words.begin() + 1);
                return std::string(internal);
            }
        }
    }
    if (lower.find_first_of("\\/:") != std::string::npos) ask(unknown_program_reason(first));
    for (std::string_view ext : {".exe", ".com"}) {
        if (lower.ends_with(ext)) return lower.substr(0, lower.size() - ext.size());
    }
    return lower;
}

void check(Command command) {
    std::vector<std::string>& w = command.words;
    const std::string name = command_name(w);
    const std::span<const std::string> args(w.begin() + 1, w.end());
    const bool no_args = args.empty();
    const bool help = args.size() == 1 && args[0] == "/?";
    // cmd's own commands that only read or print.
    if (name == "echo" || name == "dir" || name == "type" || name == "ver" || name == "vol" ||
        name == "rem")
        return;
    if (name == "cd" || name == "chdir" || name == "path" || name == "chcp") {
        if (no_args || help) return;
        ask(name == "path"
                ? "changes the search path"
                : "changes the " + std::string(name == "chcp" ? "code page" : "working folder"));
    }
    if (name == "set") {
        if (no_args || help) return;
        if (args.size() == 1 && !args[0].starts_with('/') && args[0].find('=') == std::string::npos)
            return;  // lists the variables whose names begin so
        ask("sets variables");
    }
    if (name == "date" || name == "time") {
        if (args.size() == 1 && (is_option(args[0], "/t") || args[0] == "/?")) return;
        ask(name == "date" ? "sets the system date" : "sets the system clock");
    }
    if (name == "hostname") {
        if (no_args) return;
        ask("changes the computer's name");
    }
    // Names that other tool sets on PATH (ahead of the system's) give to programs whose dash
    // options write or run things (find -delete, sort -o, tree -o): those options ask.
    if (name == "find" || name == "sort" || name == "tree") {
        for (const auto& a : args) {
            if (a.starts_with('-'))
                ask("uses an option of " + name + " RUVO does not check: " + shown(a));
        }
    }
    // System tools that only read.
    for (std::string_view tool : {"where", "findstr", "find", "more", "tree", "whoami", "tasklist",
                                  "systeminfo", "fc", "comp"}) {
        if (name == tool) return;
    }
    if (name == "sort") {
        for (const auto& a : args) {
            if (util::ascii_lower(a).starts_with("/o")) ask("writes its output to a file: sort /o");
        }
        return;
    }
    if (name == "attrib") {
        for (const auto& a : args) {
            if (a.starts_with('+') || a.starts_with('-')) ask("changes file attributes");
        }
        return;
    }
    if (name == "ipconfig") {
        for (const auto& a : args) {
            const std::string o = util::ascii_lower(a);
            if (o != "/all" && o != "/displaydns" && o != "/?")
                ask("changes network settings: ipconfig " + shown(a));
        }
        return;
    }
    for (std::string_view k : {"for", "if", "call", "goto", "start", "setlocal", "endlocal",
                               "pushd", "popd", "shift", "exit"}) {
        if (name == k) construct(k);
    }
    ask(unknown_program_reason(w[0]));
}

}  // namespace

std::optional<std::string> cmd_reason(std::string_view command, const CmdEnvLookup& env) {
    try {
        // A line end ends a command as & does (the script's lines are run one after another).
        for (const std::string& raw : util::split(command, '\n')) {
            std::string line = raw;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string expanded = expand_variables(line, env);
            for (Command& c : CmdLine(expanded).commands()) check(std::move(c));
        }
    } catch (const Ask& a) {
        return a.reason;
    }
    return std::nullopt;
}

}  // namespace ruvo::tools
