#include "tools/shell_commands.hpp"

#include <algorithm>
#include <array>

namespace ruvo::tools {
namespace {

// Deeper nesting of substitutions and `sh -c` scripts is read as plain text.
constexpr int kMaxDepth = 64;

// Programs that run the command written after them, with their options that take a value in
// the next word. Shell keywords that a command may follow are here too.
struct Wrapper {
    std::string_view name;
    std::string_view options_with_value;  // space separated
};

constexpr std::array<Wrapper, 25> kWrappers = {{
    {"sudo", "-u -g -h -p -C -D -r -t -U -T"},
    {"doas", "-u -C"},
    {"pkexec", "--user"},
    {"env", "-u -C"},
    {"nohup", ""},
    {"xargs", "-a -d -E -I -L -n -P -s"},
    {"time", "-f -o"},
    {"nice", "-n"},
    {"ionice", "-c -n -p"},
    {"timeout", "-k -s"},
    {"stdbuf", "-i -o -e"},
    {"watch", "-n"},
    {"exec", "-a"},
    {"command", ""},
    {"builtin", ""},
    {"!", ""},
    {"{", ""},
    {"if", ""},
    {"then", ""},
    {"else", ""},
    {"elif", ""},
    {"do", ""},
    {"while", ""},
    {"until", ""},
    {"setsid", ""},
}};

constexpr std::array<std::string_view, 5> kShells = {"sh", "bash", "dash", "zsh", "ksh"};

constexpr std::array<std::string_view, 4> kFindExec = {"-exec", "-execdir", "-ok", "-okdir"};

const Wrapper* find_wrapper(std::string_view name) {
    for (const auto& w : kWrappers) {
        if (w.name == name) return &w;
    }
    return nullptr;
}

bool takes_value(const Wrapper& w, std::string_view option) {
    std::string_view rest = w.options_with_value;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == option) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_name_char(char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && is_digit(c));
}

// NAME=value before a command sets a variable for it.
bool is_assignment(std::string_view word) {
    const std::size_t eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        if (!is_name_char(word[i], i == 0)) return false;
    }
    return true;
}

// `-c`, or a cluster of short options holding it (`-ec`): the next word is a script.
bool has_short_option(std::string_view word, char option) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    return word.find(option, 1) != std::string_view::npos;
}

// Index of the ')' closing a "$(" whose body starts at `from`, or npos when it is unclosed.
// Quoted spans inside are stepped over.
std::size_t closing_paren(std::string_view s, std::size_t from) {
    int depth = 1;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            i = s.find('\'', i + 1);
            if (i == std::string_view::npos) return i;
        } else if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\') ++i;
            }
            if (i >= s.size()) return std::string_view::npos;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Index of the backtick closing one whose body starts at `from`, or npos.
std::size_t closing_backtick(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '`') {
            return i;
        }
    }
    return std::string_view::npos;
}

class Splitter {
  public:
    Splitter(std::vector<SimpleCommand>& out, int depth) : out_(out), depth_(depth) {}

    void run(std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            switch (c) {
                case '\'': {
                    const std::size_t end = s.find('\'', i + 1);
                    word_ += s.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
                    in_word_ = true;
                    i = end == std::string_view::npos ? s.size() : end;
                    break;
                }
                case '"':
                    i = double_quoted(s, i + 1);
                    in_word_ = true;
                    break;
                case '\\':
                    if (next != '\n' && next != '\0') {
                        word_ += next;
                        in_word_ = true;
                    }
                    ++i;
                    break;
                case '`':
                    i = substitution(s, i, i + 1, closing_backtick(s, i + 1));
                    break;
                case '$':
                    if (next == '(') {
                        i = substitution(s, i, i + 2, closing_paren(s, i + 2));
                    } else {
                        word_ += c;
                        in_word_ = true;
                    }
                    break;
                case ' ':
                case '\t':
                case '\r':
                    end_word();
                    break;
                case '#':
                    if (in_word_) {
                        word_ += c;
                    } else {
                        const std::size_t end = s.find('\n', i);
                        i = end == std::string_view::npos ? s.size() : end - 1;
                    }
                    break;
                case '\n':
                case ';':
                case '(':
                case ')':
                    end_command(false);
                    break;
                case '&':
                    if (next == '>') {
                        end_word();
                        i = redirection(s, i + 1);
                    } else {
                        end_command(false);
                        if (next == '&') ++i;
                    }
                    break;
                case '|':
                    end_command(next != '|');
                    if (next == '|' || next == '&') ++i;
                    break;
                case '<':
                case '>':
                    // A word of digits just before is the descriptor redirected, not an argument.
                    if (in_word_ && !word_.empty() &&
                        std::all_of(word_.begin(), word_.end(), is_digit)) {
                        word_.clear();
                        in_word_ = false;
                    }
                    end_word();
                    i = redirection(s, i);
                    break;
                default:
                    word_ += c;
                    in_word_ = true;
            }
        }
        end_command(false);
    }

  private:
    // Reads "..." from `i`, just past the opening quote; returns the index of the closing one.
    std::size_t double_quoted(std::string_view s, std::size_t i) {
        for (; i < s.size() && s[i] != '"'; ++i) {
            const char c = s[i];
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            if (c == '\\' && (next == '"' || next == '\\' || next == '$' || next == '`')) {
                word_ += next;
                ++i;
            } else if (c == '$' && next == '(') {
                i = substitution(s, i, i + 2, closing_paren(s, i + 2));
            } else if (c == '`') {
                i = substitution(s, i, i + 1, closing_backtick(s, i + 1));
            } else {
                word_ += c;
            }
        }
        return i;
    }

    // The commands of a substitution whose body runs from `body` to `end` (npos: to the end of
    // the line) are split on their own; the word keeps the text. Returns the index of its end.
    std::size_t substitution(std::string_view s, std::size_t start, std::size_t body,
                             std::size_t end) {
        const std::size_t stop = std::min(end, s.size());
        split_nested(s.substr(body, stop - body));
        word_ += s.substr(start, stop + 1 - start);
        in_word_ = true;
        return stop;
    }

    // Reads the operator starting at `i` (a '<' or '>'); the next word is its target.
    std::size_t redirection(std::string_view s, std::size_t i) {
        const bool writes = s[i] == '>';
        while (i + 1 < s.size() &&
               (s[i + 1] == '>' || s[i + 1] == '<' || s[i + 1] == '|' || s[i + 1] == '&')) {
            ++i;
        }
        target_ = writes ? Target::Written : Target::Read;
        return i;
    }

    void end_word() {
        if (!in_word_) return;
        if (target_ == Target::Written) {
            current_.written.push_back(std::move(word_));
        } else if (target_ == Target::None) {
            current_.words.push_back(std::move(word_));
        }
        target_ = Target::None;
        word_.clear();
        in_word_ = false;
    }

    void end_command(bool pipe) {
        end_word();
        target_ = Target::None;
        if (current_.words.empty() && current_.written.empty()) {
            // "( curl x ) | sh": the pipe joins the command the subshell ended with.
            if (pipe && !out_.empty()) out_.back().feeds_pipe = true;
            current_.reads_pipe = current_.reads_pipe || pipe;
            return;
        }
        current_.feeds_pipe = pipe;
        SimpleCommand done = std::move(current_);
        current_ = SimpleCommand{};
        current_.reads_pipe = pipe;
        const std::vector<std::string> words = done.words;
        out_.push_back(std::move(done));
        shell_scripts(words);
    }

    // `bash -c 'script'`: the script's commands are split too.
    void shell_scripts(const std::vector<std::string>& words) {
        for (std::size_t pos : command_positions(words)) {
            const std::string_view name = program_name(words[pos]);
            if (std::find(kShells.begin(), kShells.end(), name) == kShells.end()) continue;
            for (std::size_t j = pos + 1; j + 1 < words.size() && words[j].starts_with('-'); ++j) {
                if (has_short_option(words[j], 'c')) {
                    split_nested(words[j + 1]);
                    break;
                }
            }
        }
    }

    void split_nested(std::string_view text) {
        if (depth_ >= kMaxDepth) return;
        Splitter inner(out_, depth_ + 1);
        inner.run(text);
    }

    enum class Target { None, Read, Written };

    std::vector<SimpleCommand>& out_;
    int depth_;
    SimpleCommand current_;
    std::string word_;
    bool in_word_ = false;  // tells an empty quoted word ("") from no word
    Target target_ = Target::None;
};

// Positions from `i` on: past assignments to the program, and on through any wrappers.
void positions_from(const std::vector<std::string>& words, std::size_t i,
                    std::vector<std::size_t>& positions) {
    while (true) {
        while (i < words.size() && is_assignment(words[i])) ++i;
        if (i >= words.size()) return;
        positions.push_back(i);
        const Wrapper* wrapper = find_wrapper(program_name(words[i]));
        if (wrapper == nullptr) return;
        // The wrapper's options, their values, and counts such as nice's priority or
        // timeout's duration.
        for (++i; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "--") {
                ++i;
                break;
            }
            if (w.size() > 1 && w[0] == '-') {
                if (takes_value(*wrapper, w)) ++i;
            } else if (w.empty() || !is_digit(w[0])) {
                break;
            }
        }
    }
}

}  // namespace

std::string_view program_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::vector<std::size_t> command_positions(const std::vector<std::string>& words) {
    std::vector<std::size_t> positions;
    positions_from(words, 0, positions);
    if (!positions.empty() && program_name(words[positions.back()]) == "find") {
        for (std::size_t j = positions.back() + 1; j + 1 < words.size(); ++j) {
            if (std::find(kFindExec.begin(), kFindExec.end(), words[j]) != kFindExec.end()) {
                positions_from(words, j + 1, positions);
            }
        }
    }
    return positions;
}

std::vector<SimpleCommand> split_commands(std::string_view line) {
    std::vector<SimpleCommand> out;
    Splitter(out, 0).run(line);
    return out;
}

}  // namespace ruvo::tools
