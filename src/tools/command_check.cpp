/*
 * Decides whether a shell command can be shown to just read, and returns the reason to ask the
 * user when it cannot. unproven_reason picks a reader by shell: PosixReader, PsReader, or
 * cmd_reason for cmd. Both readers here walk the text with an index, recurse into nested commands
 * with a depth count, and look programs up in fixed tables. Objections are not collected: the
 * first one throws Ask, which posix_reason or powershell_reason turns into the returned text.
 * Reaching the end of the text therefore means that nothing was objected to.
 */
#include "tools/command_check.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "platform/os/env.hpp"
#include "tools/cmd_check.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Substitutions, subshells and scripts nested deeper than this are not followed: the command asks.
constexpr int kMaxDepth = 24;

// Thrown at the first thing that needs the user's word; the whole command then asks.
struct Ask {
    std::string reason;
};

// Does not return, so code after a call may rely on the condition that was tested: check_program
// dereferences its table pointer right after asking about a null one. The throw unwinds through
// all nested readers to posix_reason or powershell_reason.
[[noreturn]] void ask(std::string reason) {
    throw Ask{std::move(reason)};
}

// For text whose structure cannot be made out, such as an open quote. construct() is for syntax
// that is recognised but not followed.
[[noreturn]] void unreadable(const std::string& why) {
    ask("could not be read safely (" + why + ")");
}

[[noreturn]] void construct(std::string_view what) {
    ask("uses a shell construct RUVO does not check: " + std::string(what));
}

// A word of the command can have any length, so it is cut to the limit of 60 before it goes into a
// reason.
std::string shown(std::string_view word) {
    return util::truncate_text(std::string(word), 60);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_name_char(char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && is_digit(c));
}

// `a1` is a name; `1a` and the empty text are not.
bool is_name(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!is_name_char(s[i], i == 0)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The programs that only read, and what of theirs would not.

enum class Extra { None, Find, Git, Uniq, Date, Hostname };

// One row of the table below. A row with just a name puts no condition on the arguments.
// `bad_short` is a set of letters, so "bF" refuses either one, while `bad_long` is a list of whole
// names matched by prefix.
struct ReadOnlyProgram {
    std::string_view name;
    std::string_view bad_short = {};  // short options that write or run something
    std::string_view bad_long = {};   // long options (space separated) that do; "--out" counts
                                      // for "--output", as the option parsers take abbreviations
    Extra extra = Extra::None;
};

// Names are matched exactly and with case, and a program that is not listed asks. A row with just
// a name accepts whatever arguments come, even ones known only at run time, so a program with
// options that write or run something needs them listed in its row.
constexpr auto kReadOnly = std::to_array<ReadOnlyProgram>({
    {"ls"},
    {"dir"},
    {"vdir"},
    {"cat"},
    {"tac"},
    {"head"},
    {"tail"},
    {"wc"},
    {"grep"},
    {"egrep"},
    {"fgrep"},
    {"stat"},
    {"du"},
    {"df"},
    {"ps"},
    {"pgrep"},
    {"echo"},
    {"pwd"},
    {"uname"},
    {"whoami"},
    {"id"},
    {"groups"},
    {"which"},
    {"whereis"},
    {"type"},
    {"cut"},
    {"tr"},
    {"nl"},
    {"rev"},
    {"seq"},
    {"true"},
    {"false"},
    {":"},
    {"basename"},
    {"dirname"},
    {"realpath"},
    {"readlink"},
    {"md5sum"},
    {"sha1sum"},
    {"sha256sum"},
    {"sha512sum"},
    {"b2sum"},
    {"cksum"},
    {"base64"},
    {"od"},
    {"strings"},
    {"column"},
    {"jq"},
    {"free"},
    {"uptime"},
    {"lsblk"},
    {"lscpu"},
    {"nproc"},
    {"who"},
    {"w"},
    {"locale"},
    {"printenv"},
    {"cmp"},
    {"comm"},
    {"diff"},
    {"paste"},
    {"fold"},
    {"fmt"},
    {"expand"},
    {"unexpand"},
    {"join"},
    {"numfmt"},
    {"tty"},
    {"sleep"},
    {"cd"},
    {"pushd"},
    {"popd"},
    {"dirs"},
    {"lsof"},
    {"getent"},
    {"arch"},
    {"lsattr"},
    {"getfacl"},
    {"hexdump"},
    {"zcat"},
    {"printf", "v"},
    {"test", "v"},  // `-v 'a[$(cmd)]'` makes the shell evaluate an index
    {"[", "v"},
    {"file", "C", "compile"},
    {"tree", "o", "output"},
    {"sort", "o", "output compress-program"},
    {"date", "s", "set", Extra::Date},
    {"hostname", "bF", "boot file", Extra::Hostname},
    {"uniq", "", "", Extra::Uniq},
    {"find", "", "", Extra::Find},
    {"git", "", "", Extra::Git},
});

// The pointer refers to the constant table and stays valid for the whole run; null means the
// program is unknown.
const ReadOnlyProgram* read_only_program(std::string_view name) {
    for (const auto& p : kReadOnly) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Tells whether an argument unknown until run time could change the verdict. `cat $f` passes
// because cat's row has no conditions, while `sort $f` asks because the value could be `-o`.
bool options_matter(const ReadOnlyProgram& p) {
    return !p.bad_short.empty() || !p.bad_long.empty() || p.extra != Extra::None;
}

// `given` (without its dashes and value) abbreviates one of the space-separated `names`.
bool abbreviates_one_of(std::string_view given, std::string_view names) {
    // An empty text is a prefix of each name, so without this test `--=x` would count as a bad
    // option.
    if (given.empty()) return false;
    while (!names.empty()) {
        const std::size_t space = names.find(' ');
        // With the names "output compress-program", `comp` fails on the first and matches the
        // second, and `out` matches the first. A text longer than the name does not match.
        if (names.substr(0, space).starts_with(given)) return true;
        if (space == std::string_view::npos) break;
        names.remove_prefix(space + 1);
    }
    return false;
}

// Variables whose value RUVO's own environment fixes; they stand for a folder or a name, never
// for an option. Anything the command itself could set asks instead.
bool stable_variable(std::string_view name) {
    return name == "HOME" || name == "PWD" || name == "USER" || name == "LOGNAME";
}

// Settings that may go with a command without changing which code runs.
bool harmless_setting(std::string_view name) {
    return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name == "TZ" ||
           name == "COLUMNS" || name == "LINES" || name == "NO_COLOR" || name == "TERM";
}

// Folders a program named by its path may come from.
bool system_program_folder(std::string_view dir) {
    // The folder is compared as a whole text, without resolving it: `/usr/bin/../x` has the folder
    // part `/usr/bin/..`, which is not listed, and so asks.
    return dir == "/bin" || dir == "/usr/bin" || dir == "/usr/local/bin" || dir == "/sbin" ||
           dir == "/usr/sbin";
}

// ---------------------------------------------------------------------------------------------
// POSIX shells

struct Word {
    std::string text;   // quotes removed; expansions kept as written
    std::string shape;  // the same with every quoted character as '\x01'
    // True for expansions as well, because add_expansion stores their raw text as quoted
    // characters. A word such as `$X` is therefore never taken for a keyword.
    bool quoted = false;
    bool fixed = true;  // the same text whatever the environment: nothing expands
    std::size_t first_quote = std::string::npos;  // where quoting began in `text`
};

// The name must begin before any quoting. `A="x y"` has its `=` at 1 and its first quote at 2, so
// it is an assignment; `"A"=b` has its first quote at 0, and the shell would run it as a program
// name.
bool is_assignment(const Word& w) {
    const std::size_t eq = w.text.find('=');
    if (eq == std::string::npos || eq == 0 || eq > w.first_quote) return false;
    return is_name(std::string_view(w.text).substr(0, eq));
}

// Globs and brace lists make a word stand for other words, decided at run time.
bool expands_to_other_words(std::string_view shape) {
    if (shape.find_first_of("*?") != std::string_view::npos) return true;
    const std::size_t open = shape.find('[');
    // A lone `[` is the test program's name and has no closing bracket in its word, so it still
    // counts as plain text.
    if (open != std::string_view::npos && shape.find(']', open + 1) != std::string_view::npos &&
        shape != "[")
        return true;
    const std::size_t brace = shape.find('{');
    if (brace != std::string_view::npos) {
        const std::size_t close = shape.find('}', brace + 1);
        if (close != std::string_view::npos) {
            // `{a,b}` and `{1..3}` turn into several words, while `{}` stays as written, which
            // find's -exec depends on.
            const std::string_view inner = shape.substr(brace + 1, close - brace - 1);
            if (inner.find(',') != std::string_view::npos ||
                inner.find("..") != std::string_view::npos)
                return true;
        }
    }
    return false;
}

// A here-document announced by `<<` or `<<-` whose body has not been reached yet. The delimiter is
// stored with its quotes removed, as it is compared with whole lines of the body.
struct Heredoc {
    std::string delimiter;
    bool quoted = false;  // a quoted delimiter: the body is taken as it stands
    bool strip_tabs = false;
};

// Reads shell text and checks each simple command as soon as its end is seen. Nested groups and
// `$(...)` are read by a further PosixReader over the same text, started at an inner index, whose
// final index the outer reader takes over. A backquoted body is a copy with its own indexes. The
// reader keeps just a view, so the text must outlive it.
class PosixReader {
  public:
    // Each nested reader is built with a depth one higher, so this test bounds the recursion:
    // depth 24 is still read, depth 25 asks.
    PosixReader(std::string_view s, int depth, std::size_t at = 0) : s_(s), i_(at), depth_(depth) {
        if (depth_ > kMaxDepth) ask("is nested too deeply to be read safely");
    }

    // Reads commands up to the end of the text, or up to and past the ')' that closes the
    // group the reader was started in.
    void list(bool until_paren) {
        // The words of the command being read. Separators pass them to finish(), which checks them
        // and leaves the vector empty for the next command.
        std::vector<Word> words;
        while (true) {
            skip_blanks();
            if (i_ >= s_.size()) {
                if (until_paren) unreadable("a parenthesis is not closed");
                finish(words);
                // finish() runs first, so an objection to the last command is reported ahead of
                // the open here-document.
                if (!pending_.empty()) unreadable("a here-document is not closed");
                return;
            }
            const char c = s_[i_];
            const char next = peek(1);
            // A `#` starts a comment only where a word could start: in `a#b` read_word has already
            // taken it as part of the word. The newline is left in place so that it still ends the
            // command.
            if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '\n') {
                finish(words);
                // Bodies start on the line after the operator, so they must be taken out here;
                // otherwise their lines would be read as commands.
                read_heredocs();
                ++i_;
            } else if (c == ';') {
                if (next == ';' || next == '&') construct("case");
                finish(words);
                ++i_;
            } else if (c == '&') {
                // `&>` is a redirection of the current command, while `&` and `&&` end it. The
                // command after `&&` is checked too, since whether it runs depends on an exit
                // status that is not known here.
                if (next == '>') {
                    redirection(words);
                } else {
                    finish(words);
                    i_ += next == '&' ? 2 : 1;
                }
            } else if (c == '|') {
                finish(words);
                i_ += next == '|' || next == '&' ? 2 : 1;
            } else if (c == '(') {
                // An opening parenthesis is a subshell only at the start of a command. After one
                // word it is taken for a function definition, as in `ls () { ...; }`, which could
                // give a known name a new meaning.
                if (!words.empty()) {
                    if (words.size() == 1 && !words[0].quoted && words[0].text == "for")
                        construct("for ((");
                    if (words.size() == 1) ask("defines a shell function");
                    unreadable("a parenthesis stands inside a command");
                }
                if (next == '(') construct("((");
                ++i_;
                // The inner reader starts just past the `(` and consumes the matching `)`, so its
                // index is where this reader goes on.
                PosixReader inner(s_, depth_ + 1, i_);
                inner.list(true);
                i_ = inner.i_;
                after_group_ = true;
            } else if (c == ')') {
                if (!until_paren) unreadable("a parenthesis closes nothing");
                finish(words);
                if (!pending_.empty()) unreadable("a here-document is not closed");
                ++i_;
                return;
            } else if (c == '<' || c == '>') {
                if (next == '(') {
                    process_substitution();
                    // Stands in for the pipe name the shell will supply. As it is not fixed, `diff
                    // <(ls a) <(ls b)` passes, because diff's row has no conditions, but `sort
                    // <(ls)` asks.
                    words.push_back(Word{"<(...)", "\x01", true, false, 0});
                } else {
                    redirection(words);
                }
            } else {
                if (after_group_) unreadable("a word follows a closed group");
                Word w = read_word();
                // Unquoted digits directly before `<` or `>` name a descriptor and are dropped, as
                // in `2>/dev/null`. In `echo 2 >/dev/null` a blank follows the digit, so the 2
                // remains an argument.
                const bool descriptor = !w.quoted && !w.text.empty() &&
                                        std::all_of(w.text.begin(), w.text.end(), is_digit);
                if (descriptor && i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '>')) {
                    redirection(words);
                } else {
                    words.push_back(std::move(w));
                }
            }
        }
    }

    // Follows every substitution in a text that expands as a here-document body does.
    void expansions_only() {
        // Quotes have no meaning in such a body, so just backslash, `$` and backquote are looked
        // at. The backslash skips the next character, which keeps `\$(ls)` as text.
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\\') {
                i_ += 2;
            } else if (c == '$') {
                // The word built here is thrown away; the call is made for the commands it checks
                // and for moving the index past the expansion.
                Word scratch;
                dollar(scratch);
            } else if (c == '`') {
                Word scratch;
                backtick(scratch);
            } else {
                ++i_;
            }
        }
    }

  private:
    // Returns a zero character past the end, so callers can compare without testing the length
    // first.
    char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    void skip_blanks() {
        while (i_ < s_.size()) {
            if (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r') {
                ++i_;
            } else if (s_[i_] == '\\' && peek(1) == '\n') {
                i_ += 2;
            } else {
                break;
            }
        }
    }

    static bool ends_word(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '&' ||
               c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
    }

    // `shape` gets one character for each one added to `text`, so positions agree. `a'*'` has the
    // text `a*` and the shape `a` followed by \x01, which hides the quoted star from the glob
    // test. first_quote is taken before appending, so it is the index of the first quoted
    // character.
    static void add(Word& w, char c, bool quoted) {
        if (quoted && w.first_quote == std::string::npos) w.first_quote = w.text.size();
        w.text += c;
        w.shape += quoted ? '\x01' : c;
        w.quoted = w.quoted || quoted;
    }

    // Marking the raw text as quoted keeps its braces and stars out of the glob test, and keeps a
    // `=` that comes after it from making an assignment. Clearing `fixed` records that the real
    // value is unknown.
    static void add_expansion(Word& w, std::string_view raw) {
        for (char c : raw) add(w, c, true);
        w.fixed = false;
    }

    // Reads up to an unquoted blank or operator, joining adjacent quoted and plain pieces: `a"b
    // c"'d'` is the single word `ab cd`. Substitutions are checked while the word is read, before
    // the command that holds it.
    Word read_word() {
        Word w;
        while (i_ < s_.size() && !ends_word(s_[i_])) {
            const char c = s_[i_];
            if (c == '\\') {
                // A backslash before a newline joins two lines and adds nothing to the word.
                if (peek(1) == '\n') {
                    i_ += 2;
                } else if (i_ + 1 < s_.size()) {
                    add(w, s_[i_ + 1], true);
                    i_ += 2;
                } else {
                    add(w, '\\', false);
                    ++i_;
                }
            } else if (c == '\'') {
                const std::size_t end = s_.find('\'', i_ + 1);
                if (end == std::string_view::npos) unreadable("a quote is not closed");
                // Empty quotes add no character, so add() never sees them and the marks are set by
                // hand. This makes `''` a valid empty argument; min() keeps an earlier quote
                // position.
                if (end == i_ + 1)
                    w.quoted = true, w.first_quote = std::min(w.first_quote, w.text.size());
                for (std::size_t j = i_ + 1; j < end; ++j) add(w, s_[j], true);
                i_ = end + 1;
            } else if (c == '"') {
                ++i_;
                double_quoted(w);
            } else if (c == '$') {
                dollar(w);
            } else if (c == '`') {
                backtick(w);
            } else {
                add(w, c, false);
                ++i_;
            }
        }
        if (w.text.empty() && !w.quoted) unreadable("an empty word");
        // The shape is tested rather than the text, so `*.txt` is unknown until run time while
        // `'*.txt'` stays fixed.
        if (expands_to_other_words(w.shape)) w.fixed = false;
        return w;
    }

    // From just past the opening quote to just past the closing one.
    void double_quoted(Word& w) {
        if (w.first_quote == std::string::npos) w.first_quote = w.text.size();
        w.quoted = true;
        while (true) {
            if (i_ >= s_.size()) unreadable("a quote is not closed");
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            // Inside double quotes a backslash escapes just these five characters. Before others
            // it stays, so `"\n"` gives a backslash and an n. An escaped newline disappears.
            if (c == '\\' && i_ + 1 < s_.size() &&
                (s_[i_ + 1] == '"' || s_[i_ + 1] == '\\' || s_[i_ + 1] == '$' ||
                 s_[i_ + 1] == '`' || s_[i_ + 1] == '\n')) {
                if (s_[i_ + 1] != '\n') add(w, s_[i_ + 1], true);
                i_ += 2;
            } else if (c == '$') {
                dollar(w);
            } else if (c == '`') {
                backtick(w);
            } else {
                add(w, c, true);
                ++i_;
            }
        }
    }

    // At a '$': a substitution, an expansion or a plain dollar sign.
    void dollar(Word& w) {
        const std::size_t start = i_;
        const char next = peek(1);
        if (next == '(' && peek(2) == '(') {
            arithmetic();
            add_expansion(w, s_.substr(start, i_ - start));
        } else if (next == '(') {
            // Reading starts two characters on, past `$(`, and ends past the matching `)`. The
            // commands inside are checked there, and the outer word keeps the raw text.
            PosixReader inner(s_, depth_ + 1, i_ + 2);
            inner.list(true);
            i_ = inner.i_;
            add_expansion(w, s_.substr(start, i_ - start));
        } else if (next == '{') {
            i_ += 2;
            parameter();
            add_expansion(w, s_.substr(start, i_ - start));
        } else if (next == '\'') {
            // $'...': backslash escapes can spell any name.
            std::size_t j = i_ + 2;
            while (j < s_.size() && s_[j] != '\'') j += s_[j] == '\\' ? 2 : 1;
            if (j >= s_.size()) unreadable("a quote is not closed");
            i_ = j + 1;
            // The escapes are not decoded. The word just stops being fixed, so as a program name
            // it asks, whatever it spells.
            add_expansion(w, s_.substr(start, i_ - start));
        } else if (next == '"') {
            ++i_;
            Word inner;
            ++i_;
            // A separate word receives the contents so that the outer one gets the raw text,
            // including the `$` and both quotes.
            double_quoted(inner);
            add_expansion(w, s_.substr(start, i_ - start));
        } else if (is_name_char(next, true)) {
            // The longest possible name is taken, as the shell does: `$HOMEDIR` is the variable
            // HOMEDIR and not HOME followed by text.
            std::size_t j = i_ + 1;
            while (j < s_.size() && is_name_char(s_[j], false)) ++j;
            const std::string_view name = s_.substr(i_ + 1, j - i_ - 1);
            i_ = j;
            // add_expansion clears `fixed`, so the earlier state is saved first. `$HOME/docs`
            // stays fixed, while `$X$HOME` does not, because `$X` had already cleared it.
            const bool was_fixed = w.fixed;
            add_expansion(w, s_.substr(start, i_ - start));
            w.fixed = was_fixed && stable_variable(name);
        } else if (is_digit(next) || next == '@' || next == '*' || next == '#' || next == '?' ||
                   next == '-' || next == '$' || next == '!') {
            // These parameters are one character long, so `$10` is `$1` followed by a plain 0.
            i_ += 2;
            add_expansion(w, s_.substr(start, 2));
        } else {
            add(w, '$', false);
            ++i_;
        }
    }

    // From the "$((" on to just past the closing "))"; substitutions inside are followed.
    void arithmetic() {
        i_ += 3;
        int depth = 2;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '$' || c == '`') {
                Word scratch;
                c == '$' ? dollar(scratch) : backtick(scratch);
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                ++i_;
                return;
            }
            ++i_;
        }
        unreadable("an arithmetic expansion is not closed");
    }

    // From just past "${" to just past its '}'.
    void parameter() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '}') {
                ++i_;
                return;
            }
            if (c == '\\') {
                i_ += 2;
            } else if (c == '\'') {
                const std::size_t end = s_.find('\'', i_ + 1);
                if (end == std::string_view::npos) unreadable("a quote is not closed");
                i_ = end + 1;
            } else if (c == '"') {
                Word scratch;
                ++i_;
                double_quoted(scratch);
            } else if (c == '$' || c == '`') {
                Word scratch;
                c == '$' ? dollar(scratch) : backtick(scratch);
            } else {
                ++i_;
            }
        }
        unreadable("a ${...} expansion is not closed");
    }

    // `...`: the body, with its backslash escapes undone, is read as commands of its own.
    void backtick(Word& w) {
        // Unlike `$(...)`, the body needs its escapes undone before it can be read, which is how
        // an inner `\`` becomes a nested substitution. The inner reader's index belongs to that
        // copy, so this reader moves on by `j`, the position of the closing backquote.
        const std::size_t start = i_;
        std::string body;
        std::size_t j = i_ + 1;
        for (; j < s_.size() && s_[j] != '`'; ++j) {
            if (s_[j] == '\\' && j + 1 < s_.size() &&
                (s_[j + 1] == '\\' || s_[j + 1] == '`' || s_[j + 1] == '$')) {
                body += s_[++j];
            } else {
                body += s_[j];
            }
        }
        if (j >= s_.size()) unreadable("a backquote is not closed");
        PosixReader inner(body, depth_ + 1);
        inner.list(false);
        i_ = j + 1;
        add_expansion(w, s_.substr(start, i_ - start));
    }

    // <(...) and >(...): the commands inside run beside this one.
    void process_substitution() {
        PosixReader inner(s_, depth_ + 1, i_ + 2);
        inner.list(true);
        i_ = inner.i_;
    }

    // At the operator (after any descriptor digits): the operator and its target.
    void redirection(std::vector<Word>&) {
        std::string op;
        if (s_[i_] == '&') {
            op = "&>";
            i_ += 2;
            if (i_ < s_.size() && s_[i_] == '>') op += s_[i_++];
        } else {
            op += s_[i_++];
            const char c = op[0];
            if (i_ < s_.size()) {
                const char n = s_[i_];
                // The longest operator wins: `>>`, `>|`, `>&`, `<>` and `<&` take a second
                // character, and `<<` may take a third for `<<<` or `<<-`. Reading `>&` as `>`
                // alone would leave no target at the `&`.
                if ((c == '<' && (n == '<' || n == '>' || n == '&')) ||
                    (c == '>' && (n == '>' || n == '|' || n == '&'))) {
                    op += n;
                    ++i_;
                    if (op == "<<" && i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '-'))
                        op += s_[i_++];
                }
            }
        }
        skip_blanks();
        if (i_ >= s_.size() || ends_word(s_[i_])) unreadable("a redirection has no target");
        const Word target = read_word();
        if (op == "<<" || op == "<<-") {
            // The body starts after the current line, so the document is just noted here and read
            // by read_heredocs().
            pending_.push_back(Heredoc{target.text, target.quoted, op == "<<-"});
            return;
        }
        if (op == "<" || op == "<<<") return;
        if (op == "<&" || op == ">&") {
            // `2>&1` arrives as `>&` with the target `1`, and `>&-` closes a stream; neither opens
            // a file. `>&out.txt` does, so it falls through to the file test.
            const bool duplicate =
                target.fixed && (target.text == "-" ||
                                 std::all_of(target.text.begin(), target.text.end(), is_digit));
            if (duplicate || op == "<&") return;
        }
        // The target must be fixed: `> $F` asks whatever F holds. `<>` also comes this far, since
        // it opens its file for writing as well.
        if (target.fixed && harmless_target(target.text)) return;
        ask("writes to a file: " + shown(target.text));
    }

    // Exact names only. Of the numbered descriptors 1 and 2 pass, so `/dev/fd/3` asks.
    static bool harmless_target(std::string_view t) {
        if (t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr") return true;
        if (!t.starts_with("/dev/fd/")) return false;
        const std::string_view n = t.substr(8);
        return n == "1" || n == "2";
    }

    // At the newline that ends a line holding "<<": the bodies follow, one after the other.
    void read_heredocs() {
        if (pending_.empty()) return;
        std::size_t at = i_ + 1;
        for (const Heredoc& h : pending_) {
            std::string body;
            bool closed = false;
            // `at` may equal the size, which reads one last empty line, and the break below stops
            // there. When the closing delimiter is the last line without a newline, `at` ends up
            // one past the size.
            while (at <= s_.size()) {
                std::size_t end = s_.find('\n', at);
                if (end == std::string_view::npos) end = s_.size();
                std::string_view line = s_.substr(at, end - at);
                // Tabs are removed before the comparison, so an indented delimiter closes a `<<-`
                // document.
                if (h.strip_tabs) {
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                }
                at = end + 1;
                if (line == h.delimiter) {
                    closed = true;
                    break;
                }
                body += line;
                body += '\n';
                if (end == s_.size()) break;
            }
            if (!closed) unreadable("a here-document is not closed");
            // After a quoted delimiter the shell expands nothing in the body. Otherwise
            // substitutions in it run, so they are followed in the collected copy.
            if (!h.quoted) {
                PosixReader inner(body, depth_ + 1);
                inner.expansions_only();
            }
        }
        pending_.clear();
        // Leave the reader on the newline that ends the last body (or at the end).
        i_ = std::min(at, s_.size() + 1) - 1;
    }

    // Quoting turns a keyword into an ordinary name: `"if"` would be looked up as a program.
    static bool is_keyword(const Word& w, std::string_view k) { return !w.quoted && w.text == k; }

    // Called at each separator, often with no words, as after a subshell or on a blank line; then
    // it just resets after_group_. The words are moved out and the vector cleared, so the caller
    // can go on filling it.
    void finish(std::vector<Word>& words) {
        after_group_ = false;
        std::vector<Word> taken = std::move(words);
        words.clear();
        std::size_t i = 0;
        // Words that only open or close a compound command; what follows them is a command.
        static constexpr std::array<std::string_view, 12> kOpeners = {
            "!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until"};
        while (i < taken.size() &&
               std::any_of(kOpeners.begin(), kOpeners.end(),
                           [&](std::string_view k) { return is_keyword(taken[i], k); })) {
            ++i;
        }
        // Nothing is left after a bare `fi`, `done` or `}`. With `while ls`, the loop above drops
        // `while`, and `ls` is checked as a command.
        if (i >= taken.size()) return;
        const Word& first = taken[i];
        if (is_keyword(first, "function")) ask("defines a shell function");
        for (std::string_view k : {"case", "select", "coproc", "[[", "esac", "in"}) {
            if (is_keyword(first, k)) construct(k);
        }
        if (is_keyword(first, "for")) {
            // for NAME [in WORDS]: the words are only values; a loop over a variable the shell
            // or a program reads (PATH, IFS, ...) would change what runs, so those ask.
            if (i + 1 >= taken.size() || taken[i + 1].quoted ||
                !std::all_of(
                    taken[i + 1].text.begin(), taken[i + 1].text.end(),
                    [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || is_digit(c); }) ||
                !is_name(taken[i + 1].text))
                ask("sets shell variables");
            // The listed words need no further check: substitutions in them were followed when
            // read_word() read them. The loop body comes in later commands, where `$f` is not a
            // stable variable and counts as unknown.
            return;
        }
        check_simple(std::span<const Word>(taken).subspan(i), false);
    }

  public:
    // A simple command from its first word: settings, the program and its arguments.
    // `args_unknown`: more arguments are added at run time (xargs).
    static void check_simple(std::span<const Word> words, bool args_unknown) {
        std::size_t i = 0;
        for (; i < words.size() && is_assignment(words[i]); ++i) {
        }
        // With no program after them, assignments change the shell itself, so even `LANG=C` alone
        // asks. `LANG=C sort x` goes on to the test of the names and then to the program.
        if (i == words.size()) {
            if (i > 0) ask("sets shell variables");
            return;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const std::string_view name =
                std::string_view(words[j].text).substr(0, words[j].text.find('='));
            if (!harmless_setting(name))
                ask("runs a program with changed settings: " + std::string(name));
        }
        check_program(words.subspan(i), args_unknown);
    }

  private:
    // Checks one program with its arguments and returns normally when there is no objection.
    // Wrappers such as `nice` and the command after find's -exec lead back here, so the inner
    // program meets the same rules.
    static void check_program(std::span<const Word> words, bool args_unknown) {
        if (words.empty()) return;
        const Word& w = words[0];
        if (!w.fixed) ask("builds the name of the program to run at run time: " + shown(w.text));
        std::string_view name = w.text;
        // `/usr/bin/ls` splits into the folder `/usr/bin` and the name `ls`. The folder must be a
        // known one before the short name is looked up, or `./ls` would pass as ls.
        if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
            if (!system_program_folder(name.substr(0, slash))) ask(unknown_program_reason(name));
            name = name.substr(slash + 1);
        }
        const auto args = words.subspan(1);
        if (name == "time" || name == "nice" || name == "command" || name == "builtin" ||
            name == "exec" || name == "env" || name == "timeout" || name == "stdbuf" ||
            name == "xargs") {
            wrapper(name, args, args_unknown);
            return;
        }
        const ReadOnlyProgram* p = read_only_program(name);
        if (p == nullptr) ask(unknown_program_reason(name));
        // `ls | xargs cat` passes, but `ls | xargs sort` asks, since an input line could become an
        // option.
        if (args_unknown && options_matter(*p)) runtime_options(name);
        // find and git do not follow the plain option rules of options(), so they are checked by
        // methods of their own.
        switch (p->extra) {
            case Extra::Find:
                find(args);
                return;
            case Extra::Git:
                git(args);
                return;
            default:
                break;
        }
        const std::vector<const Word*> operands = options(*p, args);
        // uniq reads its first operand and writes to its second, so `uniq a b` overwrites b.
        if (p->extra == Extra::Uniq && operands.size() > 1)
            ask("writes its output to a file: uniq " + shown(operands[1]->text));
        if (p->extra == Extra::Date) {
            for (const Word* o : operands) {
                // An operand starting with `+` is an output format, as in `date +%F`; others can
                // be a new time.
                if (!o->text.starts_with('+')) ask("sets the system clock");
            }
        }
        if (p->extra == Extra::Hostname && !operands.empty()) ask("changes the computer's name");
    }

    [[noreturn]] static void runtime_options(std::string_view name) {
        ask("gives " + std::string(name) +
            " options or names that are only known at run time (one could be an option that "
            "writes or runs something)");
    }

    [[noreturn]] static void bad_option(std::string_view name, std::string_view option) {
        ask("uses an option of " + std::string(name) +
            " that writes files or runs programs: " + shown(option));
    }

    // Checks the options against the program's bad ones; returns the operands.
    static std::vector<const Word*> options(const ReadOnlyProgram& p, std::span<const Word> args) {
        // The pointers refer to the caller's words and are valid only as long as those are.
        std::vector<const Word*> operands;
        const bool matters = options_matter(p);
        bool ended = false;
        for (std::size_t j = 0; j < args.size(); ++j) {
            const Word& a = args[j];
            if (!ended && a.fixed && a.text == "--") {
                ended = true;
                continue;
            }
            // After `--` an unknown word can no longer be an option, so `sort -- $f` passes where
            // `sort $f` asks. uniq is the exception, as its second file name is written to.
            if (!a.fixed && matters && (!ended || p.extra == Extra::Uniq)) runtime_options(p.name);
            // A single `-` is an operand, commonly standard input, and not an option.
            if (!ended && a.text.size() > 1 && a.text[0] == '-') {
                if (a.text[1] == '-') {
                    // For `--output=x` the `=` is at 8, and 8 - 2 leaves the six characters
                    // `output`. Without a `=` the length is huge and substr cuts it at the end of
                    // the text.
                    const std::string_view given =
                        std::string_view(a.text).substr(2, a.text.find('=') - 2);
                    if (abbreviates_one_of(given, p.bad_long)) bad_option(p.name, a.text);
                } else if (a.text.find_first_of(p.bad_short, 1) != std::string::npos &&
                           !p.bad_short.empty()) {
                    // The whole bundle is searched, so `sort -nro x` is caught by its o. A value
                    // written onto an option is searched too, so `sort -to` also asks.
                    bad_option(p.name, a.text);
                }
                // uniq's counts take the next word.
                if (p.extra == Extra::Uniq && (a.text == "-f" || a.text == "-s" || a.text == "-w"))
                    ++j;
                continue;
            }
            operands.push_back(&a);
        }
        return operands;
    }

    // Steps over the wrapper's own options to find the program it runs, then checks that program.
    // `timeout -k 5 10 ls` skips `-k` with its 5, then the duration 10, and checks `ls`.
    static void wrapper(std::string_view name, std::span<const Word> args, bool args_unknown) {
        // Options that take the next word as their value, and single options that end the
        // check (the wrapper then runs nothing).
        std::string_view with_value;
        bool duration = false;
        if (name == "nice") with_value = "-n";
        if (name == "exec") with_value = "-a";
        if (name == "timeout") with_value = "-s -k", duration = true;
        if (name == "stdbuf") with_value = "-i -o -e";
        if (name == "env") with_value = "-u -C";
        if (name == "xargs") with_value = "-a -d -E -I -L -n -P -s";
        if (name == "time") with_value = "-f";
        std::size_t j = 0;
        for (; j < args.size(); ++j) {
            const Word& a = args[j];
            // This also covers the first word that is not an option, so a program name unknown
            // until run time asks here.
            if (!a.fixed) runtime_options(name);
            if (a.text == "--") {
                ++j;
                break;
            }
            if (a.text.size() < 2 || a.text[0] != '-') break;
            // `command -v ls` prints where a program is found and runs nothing.
            if ((name == "command" && (a.text == "-v" || a.text == "-V"))) return;
            if (name == "env" &&
                (a.text == "-S" || a.text.starts_with("--split") || a.text.starts_with("-S")))
                construct("env -S");
            if (name == "time" &&
                (a.text == "-o" || a.text.starts_with("--o") || a.text.starts_with("-o")))
                bad_option(name, a.text);
            std::string_view rest = with_value;
            bool takes = false;
            while (!rest.empty()) {
                const std::size_t space = rest.find(' ');
                // Just the exact form takes the next word: `-n 5` skips two words, while `-n5`
                // carries its value and skips one.
                if (rest.substr(0, space) == a.text) takes = true;
                if (space == std::string_view::npos) break;
                rest.remove_prefix(space + 1);
            }
            if (takes) ++j;
        }
        if (duration && j < args.size()) ++j;  // timeout's duration
        if (name == "env") {
            // Settings given to env count like those before a command: `env LANG=C ls` passes and
            // `env PATH=x ls` asks.
            for (; j < args.size() && is_assignment(args[j]); ++j) {
                const std::string_view var =
                    std::string_view(args[j].text).substr(0, args[j].text.find('='));
                if (!harmless_setting(var))
                    ask("runs a program with changed settings: " + std::string(var));
            }
        }
        if (j >= args.size()) return;  // env prints, xargs echoes, the rest do nothing
        // Once xargs has been seen the flag stays set through further wrappers, so `xargs nice
        // sort` asks as `xargs sort` does.
        check_program(args.subspan(j), args_unknown || name == "xargs");
    }

    // Looks for the actions that delete, write or run; other words are left alone as long as they
    // are fixed. `find . -name '*.c'` passes, while the unquoted pattern asks because the shell
    // may replace it.
    static void find(std::span<const Word> args) {
        for (std::size_t j = 0; j < args.size(); ++j) {
            const Word& a = args[j];
            if (!a.fixed && a.text != "{}") runtime_options("find");
            const std::string_view t = a.text;
            if (t == "-delete") ask("deletes the files it finds");
            // The prefix covers `-fprint0` and `-fprintf` along with `-fprint`.
            if (t == "-ok" || t == "-okdir" || t.starts_with("-fprint") || t == "-fls")
                bad_option("find", t);
            if (t == "-exec" || t == "-execdir") {
                std::size_t end = j + 1;
                // The escaped `\;` has already become `;` in the word's text.
                while (end < args.size() && !(args[end].text == ";" || args[end].text == "+"))
                    ++end;
                if (end >= args.size() || end == j + 1)
                    unreadable("find's -exec has no end or no command");
                check_program(args.subspan(j + 1, end - j - 1), false);
                // The scan resumes after the terminator, so a `-delete` that follows an -exec is
                // still seen.
                j = end;
            }
        }
    }

    static void git(std::span<const Word> args) {
        std::size_t j = 0;
        for (; j < args.size() && args[j].text.starts_with('-'); ++j) {
            const Word& a = args[j];
            if (!a.fixed) runtime_options("git");
            const std::string_view t = a.text;
            if (t == "-C") {
                // The next word is the folder, so it must not be taken for the subcommand.
                ++j;
            } else if (!(t == "--no-pager" || t == "-P" || t == "--no-optional-locks" ||
                         t == "--literal-pathspecs" || t == "--no-replace-objects" ||
                         t.starts_with("--git-dir=") || t.starts_with("--work-tree="))) {
                // Global options outside the list ask, among them `-c`, which can set any
                // configuration value for the run.
                bad_option("git", t);
            }
        }
        if (j >= args.size()) return;  // prints its help
        const Word& sub = args[j];
        static constexpr std::array<std::string_view, 10> kReading = {
            "status",   "log",      "diff",      "show",     "blame",
            "shortlog", "describe", "rev-parse", "ls-files", "grep"};
        if (!sub.fixed || std::find(kReading.begin(), kReading.end(), sub.text) == kReading.end())
            ask("runs a git command that does more than read: git " + shown(sub.text));
        // git's row in the table names no options; the real rules are made here because they
        // depend on the subcommand. `git log --output=x` asks, `-O` is refused for grep alone, and
        // `--no-ext-diff` passes because it is not the start of a listed name.
        const ReadOnlyProgram rules{"git", sub.text == "grep" ? "O" : "",
                                    "output open-files-in-pager ext-diff"};
        options(rules, args.subspan(j + 1));
    }

    std::string_view s_;
    std::size_t i_;
    int depth_;
    // Filled by redirection() and emptied by read_heredocs() at the next newline. A list that ends
    // while it still holds an entry asks.
    std::vector<Heredoc> pending_;
    bool after_group_ = false;  // a subshell just closed: only redirections may follow
};

// Nothing returned means the reader reached the end without an objection.
std::optional<std::string> posix_reason(std::string_view command) {
    try {
        PosixReader(command, 0).list(false);
    } catch (const Ask& a) {
        return a.reason;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// PowerShell

// Cmdlets and their built-in aliases that only read or only shape what flows through the pipe.
constexpr auto kPsReadOnly = std::to_array<std::string_view>({
    "get-childitem",
    "gci",
    "ls",
    "dir",
    "get-content",
    "gc",
    "cat",
    "type",
    "get-process",
    "gps",
    "ps",
    "select-string",
    "sls",
    "get-location",
    "gl",
    "pwd",
    "get-date",
    "get-item",
    "gi",
    "get-itemproperty",
    "gp",
    "get-itempropertyvalue",
    "gpv",
    "test-path",
    "resolve-path",
    "rvpa",
    "split-path",
    "join-path",
    "measure-object",
    "measure",
    "select-object",
    "select",
    "where-object",
    "where",
    "?",
    "foreach-object",
    "foreach",
    "%",
    "sort-object",
    "sort",
    "group-object",
    "group",
    "format-table",
    "ft",
    "format-list",
    "fl",
    "format-wide",
    "fw",
    "out-string",
    "out-null",
    "write-output",
    "echo",
    "write",
    "write-host",
    "get-command",
    "gcm",
    "get-service",
    "gsv",
    "get-psdrive",
    "gdr",
    "get-host",
    "get-computerinfo",
    "get-ciminstance",
    "gcim",
    "get-wmiobject",
    "gwmi",
    "get-netipaddress",
    "get-netadapter",
    "get-uptime",
    "convertto-json",
    "convertfrom-json",
    "convertto-csv",
    "convertfrom-csv",
    "get-filehash",
    "get-acl",
    "get-hotfix",
    "get-culture",
    "get-timezone",
    "get-volume",
    "get-disk",
    "get-alias",
    "gal",
    "get-member",
    "gm",
    "get-unique",
    "gu",
    "compare-object",
    "compare",
    "select-xml",
    "get-random",
    "get-winevent",
    "get-clipboard",
    "hostname",
    "whoami",
    "systeminfo",
    "tasklist",
});

// The caller must pass the name in lower case, as the table is written so; PowerShell itself
// ignores case in command names.
bool ps_read_only(std::string_view lower) {
    return std::find(kPsReadOnly.begin(), kPsReadOnly.end(), lower) != kPsReadOnly.end();
}

// Reads PowerShell text element by element. A nested group or block is first cut out by matching()
// and then read by a new PsReader, so unlike PosixReader the inner one starts at 0 and has to
// account for its whole text. The view must not outlive the command text.
class PsReader {
  public:
    PsReader(std::string_view s, int depth) : s_(s), depth_(depth) {
        if (depth_ > kMaxDepth) ask("is nested too deeply to be read safely");
    }

    // A statement list: pipelines separated by ; && || and line ends.
    void statements() {
        while (true) {
            skip_space(true);
            if (i_ >= s_.size()) return;
            element();
            skip_space(false);
            if (i_ >= s_.size()) return;
            const char c = s_[i_];
            if (c == '|' || c == ';' || c == '\n' || c == '\r') {
                // A single `|` is handled like `;`, because each element of a pipeline has to pass
                // by itself. An empty statement is harmless: expression() returns at once and the
                // separator is consumed here.
                i_ += (c == '|' && peek(1) == '|') ? 2 : 1;
            } else if (c == '&' && peek(1) == '&') {
                i_ += 2;
            } else if (c == '&') {
                construct("& (background job)");
            } else {
                // Groups and blocks are cut out before they are read, so a `)` or `}` met here
                // closes nothing.
                unreadable("unexpected '" + std::string(1, c) + "'");
            }
        }
    }

  private:
    char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    // Line ends are skipped only between statements; within one they are left in place, since they
    // end it.
    void skip_space(bool newlines) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || (newlines && (c == '\n' || c == '\r'))) {
                ++i_;
            } else if (c == '`' && (peek(1) == '\n' || peek(1) == '\r')) {
                i_ += 2;
            } else if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '<' && peek(1) == '#') {
                const std::size_t end = s_.find("#>", i_ + 2);
                if (end == std::string_view::npos) unreadable("a comment is not closed");
                i_ = end + 2;
            } else {
                break;
            }
        }
    }

    static bool ends_bare(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '|' ||
               c == '&' || c == '(' || c == ')' || c == '{' || c == '}' || c == '>' || c == '<' ||
               c == ',' || c == '"' || c == '\'';
    }

    bool at_end_of_element() const {
        if (i_ >= s_.size()) return true;
        const char c = s_[i_];
        return c == '|' || c == ';' || c == '\n' || c == '\r' || c == '&' || c == ')' || c == '}';
    }

    // One pipeline element: a command with its arguments, or an expression.
    void element() {
        const char c = s_[i_];
        if (c == '&') ask("runs a command whose name is built at run time (&)");
        if (c == '.' && (peek(1) == ' ' || peek(1) == '\t'))
            ask("runs a script in this session (.)");
        if (is_bare_start(c)) {
            const std::size_t start = i_;
            while (i_ < s_.size() && !ends_bare(s_[i_])) ++i_;
            const std::string name = util::ascii_lower(s_.substr(start, i_ - start));
            for (std::string_view k : {"function", "filter", "workflow", "class"}) {
                if (name == k) ask("defines a function");
            }
            for (std::string_view k :
                 {"if",    "elseif", "else",    "foreach", "for",   "while",    "do",  "switch",
                  "try",   "catch",  "finally", "trap",    "begin", "process",  "end", "data",
                  "using", "param",  "return",  "throw",   "break", "continue", "exit"}) {
                if (name == k) construct(k);
            }
            if (name == "--%") construct("--%");
            if (!ps_read_only(name)) ask(unknown_program_reason(s_.substr(start, i_ - start)));
            arguments(name == "foreach-object" || name == "foreach" || name == "%");
        } else {
            expression();
        }
    }

    static bool is_bare_start(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '?' ||
               c == '%' || (static_cast<unsigned char>(c) >= 0x80);
    }

    // The arguments of a read-only command.
    void arguments(bool for_each) {
        while (true) {
            skip_space(false);
            if (at_end_of_element()) return;
            const char c = s_[i_];
            if (c == '>' || ((c == '*' || is_digit(c)) && peek(1) == '>')) {
                redirection();
            } else if (c == '<') {
                unreadable("'<' is not a PowerShell operator");
            } else if (c == '-' && peek(1) != '-' && peek(1) != ' ' && peek(1) != '\0') {
                while (i_ < s_.size() && !ends_bare(s_[i_])) ++i_;  // a parameter name
            } else if (c == '{') {
                // The block's statements are checked as commands, so `where { ls }` passes and
                // `where { foo }` asks about foo.
                block();
            } else if (for_each) {
                // ForEach-Object Delete calls that method on every item.
                ask("calls a method on every item it is given (ForEach-Object)");
            } else {
                value();
            }
        }
    }

    void redirection() {
        while (i_ < s_.size() && s_[i_] != '>') ++i_;
        ++i_;
        if (i_ < s_.size() && s_[i_] == '>') ++i_;
        if (i_ < s_.size() && s_[i_] == '&') {
            // Skips the `&` and the stream number after it: merging streams opens no file.
            i_ += 2;  // 2>&1
            return;
        }
        skip_space(false);
        const std::size_t start = i_;
        while (i_ < s_.size() && !ends_bare(s_[i_])) ++i_;
        // Lower case, because `$NULL` is the same variable. A quoted target stops at its quote,
        // leaves an empty text and so asks.
        const std::string target = util::ascii_lower(s_.substr(start, i_ - start));
        if (target == "$null") return;
        ask("writes to a file: " + shown(s_.substr(start, i_ - start)));
    }

    // An argument or operand value: a word, a string, a variable, a group.
    void value() {
        // The first character decides which reader follows; two-character openers such as `@'` and
        // `$(` are tested before the plain `$` or `@`.
        const char c = s_[i_];
        if (c == '\'') {
            single_quoted();
        } else if (c == '"') {
            double_quoted();
        } else if (c == '@' && (peek(1) == '\'' || peek(1) == '"')) {
            here_string();
        } else if (c == '(' || ((c == '$' || c == '@') && peek(1) == '(')) {
            i_ += c == '(' ? 1 : 2;
            group();
        } else if (c == '{') {
            block();
        } else if (c == '$' || c == '@') {
            variable();
        } else if (c == ',') {
            ++i_;
        } else if (c == '[') {
            type_literal();
        } else {
            const std::size_t start = i_;
            while (i_ < s_.size() && !ends_bare(s_[i_])) {
                if (s_[i_] == '`') ++i_;
                ++i_;
            }
            // Each pass has to move the index, or the loops that call value() would never end.
            if (i_ == start) unreadable("unexpected '" + std::string(1, c) + "'");
            member_use();
        }
    }

    void single_quoted() {
        for (++i_; i_ < s_.size(); ++i_) {
            if (s_[i_] == '\'') {
                // A doubled quote stands for one quote character, so `'it''s'` is a single string.
                if (peek(1) == '\'') {
                    ++i_;
                    continue;
                }
                ++i_;
                return;
            }
        }
        unreadable("a quote is not closed");
    }

    void double_quoted() {
        for (++i_; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == '`') {
                ++i_;
            } else if (c == '$' && peek(1) == '(') {
                i_ += 2;
                group();
                // group() stops past its `)`, and the loop is about to add one, so the index steps
                // back to keep the next character from being missed.
                --i_;
            } else if (c == '"') {
                if (peek(1) == '"') {
                    ++i_;
                    continue;
                }
                ++i_;
                return;
            }
        }
        unreadable("a quote is not closed");
    }

    void here_string() {
        const char q = s_[i_ + 1];
        // The closing mark counts only at the start of a line, hence the newline in the searched
        // text.
        const std::string close = std::string("\n") + q + "@";
        const std::size_t end = s_.find(close, i_ + 2);
        if (end == std::string_view::npos) unreadable("a here-string is not closed");
        if (q == '"') {
            const std::string_view body = s_.substr(i_ + 2, end - i_ - 2);
            if (body.find("$(") != std::string_view::npos)
                ask("runs a sub-expression inside a string");
        }
        i_ = end + close.size();
    }

    void variable() {
        ++i_;
        if (i_ < s_.size() && s_[i_] == '{') {
            const std::size_t end = s_.find('}', i_);
            if (end == std::string_view::npos) unreadable("a variable name is not closed");
            i_ = end + 1;
        } else {
            while (i_ < s_.size() && (is_name_char(s_[i_], false) || s_[i_] == ':' ||
                                      s_[i_] == '?' || s_[i_] == '^' || s_[i_] == '$')) {
                // A single colon belongs to the name, as in `$env:TEMP`, but `::` must be left for
                // member_use() to see.
                if (s_[i_] == ':' && peek(1) == ':') break;
                ++i_;
            }
        }
        member_use();
    }

    // [type]: reading a type is harmless, calling its static members (::) is not judged.
    void type_literal() {
        int depth = 0;
        for (; i_ < s_.size(); ++i_) {
            if (s_[i_] == '[') ++depth;
            if (s_[i_] == ']' && --depth == 0) {
                ++i_;
                break;
            }
        }
        member_use();
    }

    // After a value: .Property reads are fine, .Method(...) and ::Static calls are not judged.
    void member_use() {
        while (i_ < s_.size()) {
            if (s_[i_] == ':' && peek(1) == ':') ask("calls .NET code directly");
            if (s_[i_] == '[') {
                type_literal();
                continue;
            }
            // Two dots form a range, as in `$a..$b`, and are left for expression().
            if (s_[i_] != '.' || peek(1) == '.') return;
            ++i_;
            while (i_ < s_.size() && (is_name_char(s_[i_], false))) ++i_;
            if (i_ < s_.size() && s_[i_] == '(') ask("calls a method");
        }
    }

    // Just past "(", "$(" or "@(": statements up to the matching ")".
    void group() {
        const std::size_t start = i_;
        const std::size_t end = matching(start, '(', ')');
        // `start` is already past the opener and `end` is the index of the closer, so the inner
        // reader sees the contents without their brackets.
        PsReader inner(s_.substr(start, end - start), depth_ + 1);
        inner.statements();
        i_ = end + 1;
        // The result of a group can have members: in `(Get-Item x).Delete()` the contents pass and
        // the call asks here.
        member_use();
    }

    // A script block: its statements are read like any others.
    void block() {
        // Here the index is still on the `{`, whereas group() is entered past its opener.
        const std::size_t start = i_ + 1;
        const std::size_t end = matching(start, '{', '}');
        PsReader inner(s_.substr(start, end - start), depth_ + 1);
        inner.statements();
        i_ = end + 1;
    }

    // The index of the closer that matches an opener just before `from`, past quotes.
    std::size_t matching(std::size_t from, char open, char close) const {
        // The opener before `from` counts as one open level. In `a(b)c)` the depth goes to 2, back
        // to 1, then to 0 at index 5, which is returned.
        int depth = 1;
        for (std::size_t j = from; j < s_.size(); ++j) {
            const char c = s_[j];
            if (c == '`') {
                ++j;
            } else if (c == '\'') {
                j = s_.find('\'', j + 1);
                if (j == std::string_view::npos) break;
            } else if (c == '"') {
                for (++j; j < s_.size() && s_[j] != '"'; ++j) {
                    if (s_[j] == '`') ++j;
                }
                if (j >= s_.size()) break;
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return j;
            }
        }
        unreadable("a bracket is not closed");
    }

    // An expression element: values joined by operators; no assignment, no invocation.
    void expression() {
        while (true) {
            skip_space(false);
            if (at_end_of_element()) return;
            const char c = s_[i_];
            const char n = peek(1);
            // Tested before the operators and digits below, or the 2 of `2>` would be read as a
            // number.
            if (c == '>' || ((c == '*' || is_digit(c)) && n == '>')) {
                redirection();
            } else if (c == '=' || ((c == '+' || c == '-' || c == '*' || c == '/' || c == '%') &&
                                    (n == '=' || n == c))) {
                // Covers `$x = 1`, `$x += 1` and `$x++`; the doubled form is caught by comparing
                // the next character with this one.
                ask("changes variables");
            } else if (c == '-' && is_name_char(n, true)) {
                while (i_ < s_.size() && !ends_bare(s_[i_])) ++i_;  // -eq, -like, ...
            } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '!' ||
                       c == ',') {
                ++i_;
            } else if (c == '.' && n == '.') {
                i_ += 2;
            } else if (c == '.' || c == '&') {
                ask("runs a command whose name is built at run time (" + std::string(1, c) + ")");
            } else if (is_digit(c)) {
                while (i_ < s_.size() && !ends_bare(s_[i_]) && s_[i_] != '.') ++i_;
                // The dot belongs to the number only when a digit follows: `1.5` is read whole,
                // while `1..3` stops after the 1 and leaves the dots to the range branch.
                if (i_ < s_.size() && s_[i_] == '.' && is_digit(peek(1))) {
                    ++i_;
                    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
                }
            } else if (is_bare_start(c)) {
                // An element that starts with a value cannot go on with a bare word: `$x ls` asks.
                unreadable("a command inside an expression");
            } else {
                value();
            }
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_;
};

std::optional<std::string> powershell_reason(std::string_view command) {
    try {
        PsReader(command, 0).statements();
    } catch (const Ask& a) {
        return a.reason;
    }
    return std::nullopt;
}

}  // namespace

// Outside the unnamed namespace because the cmd checker uses the same wording; it returns the text
// and leaves the throwing to its caller.
std::string unknown_program_reason(std::string_view name) {
    return "runs a program RUVO does not know to be harmless: " + shown(name);
}

std::optional<std::string> unproven_reason(std::string_view command, platform::ShellKind shell) {
    switch (shell) {
        case platform::ShellKind::PowerShell:
            return powershell_reason(command);
        case platform::ShellKind::Cmd:
            // cmd puts variable values into the line before reading it, so the checker needs them
            // from the environment of this process.
            return cmd_reason(command, [](const std::string& name) { return os::get_env(name); });
        case platform::ShellKind::Bash:
            break;
    }
    // Bash leaves the switch and lands here, and so would a shell kind without a case of its own.
    return posix_reason(command);
}

}  // namespace ruvo::tools
