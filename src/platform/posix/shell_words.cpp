#include "platform/posix/shell_words.hpp"

namespace ruvo::platform {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Inside double quotes a backslash escapes only these; before anything else it is literal.
bool escapable_in_double_quotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

util::Error unclosed(char quote, std::size_t at) {
    return util::Error("unbalanced quote in args: the " + std::string(1, quote) + " at character " +
                       std::to_string(at + 1) + " is never closed");
}

}  // namespace

util::Result<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word has begun, even if it is empty so far ('' is a word)
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 == text.size()) {  // nothing to escape: a backslash of its own
                word += c;
                in_word = true;
                ++i;
            } else if (text[i + 1] == '\n') {  // a line continuation
                i += 2;
            } else {
                word += text[i + 1];
                in_word = true;
                i += 2;
            }
            continue;
        }
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return unclosed(c, i);
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
            continue;
        }
        if (c == '"') {
            const std::size_t open = i++;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size() && escapable_in_double_quotes(text[i + 1])) {
                    if (text[i + 1] != '\n') word += text[i + 1];
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed) return unclosed(c, open);
            in_word = true;
            continue;
        }
        word += c;
        in_word = true;
        ++i;
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace ruvo::platform
