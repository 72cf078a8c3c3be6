/*
 * Parses selector text into a list of alternatives, each a left-to-right chain of compounds, and
 * tests document nodes against them. Parsing is one forward pass with a shared cursor, and the
 * first error ends it. Matching runs the other way: the node must fit the last compound of a
 * chain, and its ancestors are then searched for the compounds to the left. The select functions
 * walk the nodes below a scope and collect those that fit at least one alternative.
 */
#include "tools/web/css_select.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names are read whole; the cast is needed
// because char may be signed.
bool is_ident_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '_' || u >= 0x80;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Recursive-descent reader of the selector text.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Reads the comma list. After a comma another selector must follow, so "a," fails in compound,
    // as does empty text.
    util::Result<std::vector<Selector::Complex>> list() {
        std::vector<Selector::Complex> out;
        while (true) {
            auto c = complex();
            if (!c) return c.error();
            out.push_back(std::move(*c));
            skip_space();
            if (at_end()) break;
            if (s_[i_] != ',') return fail("unexpected character");
            ++i_;
        }
        return out;
    }

  private:
    // Reads one chain up to a comma or the end. It returns only after a compound has been pushed,
    // so a chain is never empty, and matches relies on that when it takes size() - 1.
    util::Result<Selector::Complex> complex() {
        Selector::Complex out;
        skip_space();
        while (true) {
            auto c = compound();
            if (!c) return c.error();
            out.push_back(std::move(*c));
            // The position before the white space tells "a b" (cursor moved, descendant) from
            // "div:hover" (cursor still at the ':', an error).
            const std::size_t before = i_;
            skip_space();
            if (at_end() || s_[i_] == ',') return out;
            if (s_[i_] == '>') {
                ++i_;
                skip_space();
                // The flag goes on the left-hand compound: in "ul > li" it is set on "ul". A '>'
                // with nothing after it fails in the next compound call.
                out.back().child_of_next = true;
            } else if (i_ == before) {
                return fail("unexpected character");
            }
            // Otherwise white space alone: the descendant combinator.
        }
    }

    // Reads one compound such as "p.note#x[lang]": an optional tag or '*' first, then classes, ids
    // and attributes in any order. It stops at the first other character and leaves that for
    // complex to judge.
    util::Result<Selector::Compound> compound() {
        Selector::Compound c;
        bool any = false;
        if (!at_end() && s_[i_] == '*') {
            ++i_;
            any = true;
        } else if (!at_end() && is_ident_char(s_[i_])) {
            c.tag = util::ascii_lower(ident());
            any = true;
        }
        while (!at_end()) {
            const char ch = s_[i_];
            if (ch == '.' || ch == '#') {
                ++i_;
                std::string name = ident();
                if (name.empty()) return fail("empty name");
                (ch == '.' ? c.classes : c.ids).push_back(std::move(name));
            } else if (ch == '[') {
                ++i_;
                auto a = attr();
                if (!a) return a.error();
                c.attrs.push_back(std::move(*a));
            } else {
                break;
            }
            any = true;
        }
        if (!any) return fail("expected a selector");
        return c;
    }

    // Entered with the cursor just past '['; on success it leaves it just past ']'. The name is
    // lower-cased, the value keeps its case.
    util::Result<Selector::Attr> attr() {
        Selector::Attr a;
        skip_space();
        a.name = util::ascii_lower(ident());
        if (a.name.empty()) return fail("empty attribute name");
        skip_space();
        if (at_end()) return fail("unclosed attribute");
        if (s_[i_] == ']') {
            ++i_;
            return a;
        }
        using Op = Selector::Attr::Op;
        const char ch = s_[i_];
        if (ch == '=') {
            a.op = Op::Equals;
            ++i_;
        } else if (i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
            switch (ch) {
                case '~':
                    a.op = Op::Word;
                    break;
                case '^':
                    a.op = Op::Prefix;
                    break;
                case '$':
                    a.op = Op::Suffix;
                    break;
                case '*':
                    a.op = Op::Contains;
                    break;
                default:
                    return fail("unknown attribute operator");
            }
            // Steps over both characters: in [href^="x"] the cursor goes from '^' to the opening
            // quote.
            i_ += 2;
        } else {
            return fail("unknown attribute operator");
        }
        skip_space();
        if (at_end()) return fail("unclosed attribute");
        if (s_[i_] == '"' || s_[i_] == '\'') {
            const char quote = s_[i_++];
            // The value runs to the next quote of the same kind, with no escapes, so the other
            // kind may appear inside. A quoted value may be empty; an unquoted one may not and
            // holds name characters only, so a value with a slash needs quotes.
            const std::size_t end = s_.find(quote, i_);
            if (end == std::string_view::npos) return fail("unclosed string");
            a.value = std::string(s_.substr(i_, end - i_));
            i_ = end + 1;
        } else {
            a.value = ident();
            if (a.value.empty()) return fail("empty attribute value");
        }
        skip_space();
        if (at_end() || s_[i_] != ']') return fail("unclosed attribute");
        ++i_;
        return a;
    }

    std::string ident() {
        const std::size_t start = i_;
        while (!at_end() && is_ident_char(s_[i_])) ++i_;
        return std::string(s_.substr(start, i_ - start));
    }

    void skip_space() {
        while (!at_end() && is_space(s_[i_])) ++i_;
    }
    bool at_end() const { return i_ >= s_.size(); }
    // Reports the cursor's current byte offset, counted from zero: "a,,b" fails at offset 2.
    util::Error fail(const char* what) const {
        return util::Error("bad selector at offset " + std::to_string(i_) + ": " + what);
    }

    // A view, not a copy: the text must outlive the parser. The results hold their own strings.
    std::string_view s_;
    std::size_t i_ = 0;
};

// Compares whole words: "btn" is found in "big btn" but not in "btn-big". An empty word never
// matches.
bool has_word(std::string_view list, std::string_view word) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_space(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_space(list[i])) ++i;
        if (i > start && list.substr(start, i - start) == word) return true;
    }
    return false;
}

bool match_attr(const HtmlNode* n, const Selector::Attr& a) {
    // Tested separately because attribute() gives an empty view both for a missing attribute and
    // for an empty one; [alt=""] must match only the latter.
    if (!has_attribute(n, a.name)) return false;
    const std::string_view v = attribute(n, a.name);
    using Op = Selector::Attr::Op;
    switch (a.op) {
        case Op::Exists:
            return true;
        case Op::Equals:
            return v == a.value;
        case Op::Word:
            return has_word(v, a.value);
        case Op::Prefix:
            // Every string starts with the empty string, so without the guard an empty value would
            // match any node having the attribute; the same holds for suffix and contains.
            return !a.value.empty() && v.starts_with(a.value);
        case Op::Suffix:
            return !a.value.empty() && v.ends_with(a.value);
        case Op::Contains:
            return !a.value.empty() && v.find(a.value) != std::string_view::npos;
    }
    return false;
}

bool match_compound(const HtmlNode* n, const Selector::Compound& c) {
    if (!is_element(n)) return false;
    // The selector's tag was lower-cased when parsed, so this relies on lower-case element names
    // in the tree.
    if (!c.tag.empty() && tag_name(n) != c.tag) return false;
    if (!c.classes.empty()) {
        const std::string_view cls = attribute(n, "class");
        for (const auto& want : c.classes) {
            if (!has_word(cls, want)) return false;
        }
    }
    for (const auto& want : c.ids) {
        if (attribute(n, "id") != want) return false;
    }
    for (const auto& a : c.attrs) {
        if (!match_attr(n, a)) return false;
    }
    return true;
}

// Does compounds[0..=idx] match with compounds[idx] on `n`? Walks ancestors right to left.
bool match_complex(const Selector::Complex& cx, std::size_t idx, const HtmlNode* n) {
    if (!match_compound(n, cx[idx])) return false;
    if (idx == 0) return true;
    const Selector::Compound& left = cx[idx - 1];
    if (left.child_of_next) {
        const HtmlNode* parent = n->parent;
        return is_element(parent) && match_complex(cx, idx - 1, parent);
    }
    // Tries each ancestor in turn rather than only the nearest fit. For "a > b c", a "b" whose
    // parent is not "a" fails, and the search goes on to a "b" further out. It ends at the
    // document node, which is not an element.
    for (const HtmlNode* a = n->parent; is_element(a); a = a->parent) {
        if (match_complex(cx, idx - 1, a)) return true;
    }
    return false;
}

}  // namespace

util::Result<Selector> Selector::parse(std::string_view text) {
    auto alts = Parser(text).list();
    if (!alts) return alts.error();
    Selector s;
    s.alternatives_ = std::move(*alts);
    return s;
}

bool Selector::matches(const HtmlNode* node) const {
    if (!is_element(node)) return false;
    for (const auto& cx : alternatives_) {
        if (match_complex(cx, cx.size() - 1, node)) return true;
    }
    return false;
}

std::vector<const HtmlNode*> select_all(const HtmlNode* scope, const Selector& selector,
                                        std::size_t limit) {
    std::vector<const HtmlNode*> out;
    // The callback checks the limit only after adding a node, so a limit of zero has to be handled
    // here.
    if (limit == 0) return out;
    walk_below(scope, [&](const HtmlNode* n) {
        // Ancestors are followed past the scope: with "table td", the table may lie above it. The
        // pointers belong to the document and are valid only while it lives.
        if (selector.matches(n)) out.push_back(n);
        return out.size() < limit;
    });
    return out;
}

const HtmlNode* select_first(const HtmlNode* scope, const Selector& selector) {
    auto found = select_all(scope, selector, 1);
    return found.empty() ? nullptr : found.front();
}

}  // namespace ruvo::tools
