/*
 * Parses HTML with Gumbo and finds nodes in the tree by CSS selector. HtmlDocument first limits
 * the nesting of the markup, then parses it into memory owned by an arena, so nodes and the views
 * taken from them last as long as the document. Selector::parse reads text into alternatives made
 * of compounds, and matches tests a node from the rightmost compound towards its ancestors.
 * select_all, select_first and text_content share one walk in document order that keeps its own
 * stack.
 */
#include "tools/web/css_select.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

bool is_element(const GumboNode* n) {
    // Gumbo stores a template in the same union member as an element, so v.element may be read for
    // both types.
    return n != nullptr && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}

bool is_ident_char(char c) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast. They are
    // accepted so that a UTF-8 name reads as one identifier.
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

    // Reads comma-separated alternatives to the end of the text. A trailing comma fails, since
    // complex must then find another compound: for "a," the error is at offset 2.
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
    // Returns the compounds in written order and stops at a comma or the end. "div > p" gives div,
    // marked child_of_next, and then p; "div p" gives the same two without the mark.
    util::Result<Selector::Complex> complex() {
        Selector::Complex out;
        skip_space();
        while (true) {
            auto c = compound();
            if (!c) return c.error();
            out.push_back(std::move(*c));
            // Compared after the spaces to tell a descendant combinator from a stray character: in
            // "a:b" nothing is skipped before the colon, so it is an error.
            const std::size_t before = i_;
            skip_space();
            if (at_end() || s_[i_] == ',') return out;
            if (s_[i_] == '>') {
                ++i_;
                skip_space();
                out.back().child_of_next = true;
            } else if (i_ == before) {
                return fail("unexpected character");
            }
            // Otherwise white space alone: the descendant combinator.
        }
    }

    util::Result<Selector::Compound> compound() {
        Selector::Compound c;
        // Needed because "*" leaves the compound empty and yet is valid; an empty tag later
        // matches every element.
        bool any = false;
        if (!at_end() && s_[i_] == '*') {
            ++i_;
            any = true;
        } else if (!at_end() && is_ident_char(s_[i_])) {
            // Lowered because tag_name returns lower case; class and id names keep their case and
            // are compared exactly.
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
            i_ += 2;
        } else {
            return fail("unknown attribute operator");
        }
        skip_space();
        if (at_end()) return fail("unclosed attribute");
        // A quoted value is taken as it stands up to the next quote of the same kind, with no
        // escapes, and may be empty. An unquoted one must be a non-empty identifier, so [a=b.c]
        // fails at the dot.
        if (s_[i_] == '"' || s_[i_] == '\'') {
            const char quote = s_[i_++];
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
    util::Error fail(const char* what) const {
        return util::Error("bad selector at offset " + std::to_string(i_) + ": " + what);
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Compares whole words between white space, so btn is not found in "btn-lg big"; an empty word is
// not found in any list.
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

bool match_attr(const GumboNode* n, const Selector::Attr& a) {
    const GumboAttribute* found = gumbo_get_attribute(&n->v.element.attributes, a.name.c_str());
    if (found == nullptr) return false;
    const std::string_view v = found->value;
    using Op = Selector::Attr::Op;
    switch (a.op) {
        case Op::Exists:
            return true;
        case Op::Equals:
            return v == a.value;
        case Op::Word:
            return has_word(v, a.value);
        // A string starts with, ends with and contains the empty string, so without these tests an
        // empty value would match wherever the attribute exists.
        case Op::Prefix:
            return !a.value.empty() && v.starts_with(a.value);
        case Op::Suffix:
            return !a.value.empty() && v.ends_with(a.value);
        case Op::Contains:
            return !a.value.empty() && v.find(a.value) != std::string_view::npos;
    }
    return false;
}

bool match_compound(const GumboNode* n, const Selector::Compound& c) {
    if (!is_element(n)) return false;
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
bool match_complex(const Selector::Complex& cx, std::size_t idx, const GumboNode* n) {
    if (!match_compound(n, cx[idx])) return false;
    if (idx == 0) return true;
    const Selector::Compound& left = cx[idx - 1];
    // The mark is on the left compound, so the child combinator tries the direct parent and no
    // other node.
    if (left.child_of_next) {
        const GumboNode* parent = n->parent;
        return is_element(parent) && match_complex(cx, idx - 1, parent);
    }
    // Goes on past an ancestor that fails further left: for "a > b c" the nearest b may not sit in
    // an a while a higher one does. The document node is not an element and ends the loop.
    for (const GumboNode* a = n->parent; is_element(a); a = a->parent) {
        if (match_complex(cx, idx - 1, a)) return true;
    }
    return false;
}

// Depth-first walk in document order without recursion, so deep pages cannot exhaust the stack.
template <typename Visit>
void walk_below(const GumboNode* scope, Visit&& visit) {
    struct Frame {
        const GumboVector* children;
        unsigned int next;
    };
    std::vector<Frame> stack;
    // The scope itself is not visited; a node without a child list gives an empty walk.
    if (const GumboVector* kids = child_nodes(scope)) stack.push_back({kids, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children->length) {
            stack.pop_back();
            continue;
        }
        // The index advances before a push, since push_back may move the frames and leave top
        // dangling.
        const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
        if (!visit(node)) return;
        if (const GumboVector* kids = child_nodes(node); kids != nullptr && kids->length > 0) {
            stack.push_back({kids, 0});
        }
    }
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (n == name) return true;
    }
    return false;
}

bool is_void_tag(std::string_view n) {
    return one_of(
        n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
            "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image"});
}
// Elements whose content is not markup.
bool is_raw_text_tag(std::string_view n) {
    return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                      "noframes", "noscript"});
}
// Elements the parser closes by itself when a sibling starts; they never pile up.
bool is_self_closing_sibling(std::string_view n) {
    return one_of(n, {"p",      "li",       "dt",    "dd",    "tr",    "td",       "th",
                      "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption",
                      "rb",     "rt",       "rp",    "rtc",   "html",  "head",     "body"});
}

// Index just past the '>' that ends the tag starting at `i` (quoted attribute values may hold '>').
std::size_t tag_end(std::string_view s, std::size_t i) {
    // A quote opens a value only after an equals sign, with white space allowed between, so in
    // title="a>b" the inner sign does not end the tag. A tag without an end runs to the end of the
    // text.
    char quote = 0;
    bool after_eq = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '>') {
            return i + 1;
        } else if (c == '=') {
            after_eq = true;
            continue;
        } else if (after_eq && (c == '"' || c == '\'')) {
            quote = c;
        } else if (is_space(c)) {
            continue;
        }
        after_eq = false;
    }
    return s.size();
}

// Markup nested deeper than `max_depth` elements loses its innermost tags (their text stays).
// The parser spends time in proportion to the depth on many tags, so a page of a million
// unclosed <div>s would otherwise take hours; browsers cap the depth in the same spirit.
std::string cap_nesting(std::string_view s, std::size_t max_depth, bool drop_code) {
    std::string out;
    out.reserve(s.size());
    // With max_depth 2, three nested divs around some text keep two start tags and lose the third;
    // the first end tag then takes dropped from 1 to 0 and is left out too, and the other two are
    // kept.
    std::vector<std::string> open;  // counted elements that were kept
    std::size_t dropped = 0;        // counted elements left out and not closed yet
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        i = lt;
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", i + 4);
            const std::size_t stop = end == std::string_view::npos ? s.size() : end + 3;
            out.append(s.substr(i, stop - i));
            i = stop;
            continue;
        }
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        const std::size_t name_at = i + (closing ? 2 : 1);
        // No tag name follows, as in "a < b" or a doctype: the sign is copied and the rest goes
        // through as text.
        if (name_at >= s.size() || !is_ascii_alpha(s[name_at])) {
            out += '<';
            ++i;
            continue;
        }
        std::size_t name_end = name_at;
        while (name_end < s.size() && !is_space(s[name_end]) && s[name_end] != '/' &&
               s[name_end] != '>')
            ++name_end;
        const std::string name = util::ascii_lower(s.substr(name_at, name_end - name_at));
        const std::size_t end = tag_end(s, name_end);
        const std::string_view tag = s.substr(i, end - i);
        i = end;

        const bool counted = !is_void_tag(name) && !is_raw_text_tag(name) &&
                             !is_self_closing_sibling(name) && name != "plaintext";
        if (closing) {
            // End tags are paired with dropped start tags first, whatever their names, because the
            // dropped ones are the innermost.
            if (counted && dropped > 0) {
                --dropped;
                continue;
            }
            if (counted) {
                // Closes the nearest open element of that name and whatever is open inside it:
                // with div, span and b open, an end tag for span leaves div. Without a match the
                // stack stays as it is.
                for (std::size_t k = open.size(); k > 0; --k) {
                    if (open[k - 1] == name) {
                        open.resize(k - 1);
                        break;
                    }
                }
            }
            out.append(tag);
            continue;
        }
        if (name == "plaintext") {
            // After plaintext the parser reads the rest as text, so it is copied from the start of
            // this tag, which i has already passed.
            out.append(s.substr(i - tag.size()));
            break;
        }
        if (is_raw_text_tag(name) && !tag.ends_with("/>")) {
            // Copy the content up to the matching end tag untouched.
            out.append(tag);
            std::size_t j = i;
            while (true) {
                j = s.find("</", j);
                if (j == std::string_view::npos) {
                    j = s.size();
                    break;
                }
                // Lowered because end tags may be written in capitals. j stays on the end tag,
                // which the main loop then handles like other closing tags.
                if (util::ascii_lower(s.substr(j + 2, name.size())) == name) break;
                j += 2;
            }
            if (!drop_code || (name != "script" && name != "style")) out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        if (counted && !tag.ends_with("/>")) {
            if (open.size() >= max_depth) {
                ++dropped;
                continue;
            }
            open.push_back(name);
        }
        out.append(tag);
    }
    return out;
}

// Counts just the elements that cap_nesting tracks; p, li, td and the others it skips come on top.
constexpr std::size_t kMaxNesting = 512;

}  // namespace

// Bump allocation for the parser: it makes a great many small allocations that all die
// together with the tree, so they come from large blocks released at once. Parse time is
// then mostly parsing, and freeing a deep tree needs no recursion.
class ParseArena {
  public:
    void* allocate(std::size_t size) {
        // Rounds up to a multiple of 16, so 20 becomes 32 and the next piece starts aligned as
        // well.
        size = (size + 15) & ~std::size_t{15};
        if (size > left_) {
            // What is left of the old block is given up. Block sizes double from 256 KiB to 4 MiB,
            // and a larger request gets a block of its own size.
            const std::size_t block = std::max(size, next_block_);
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
            cursor_ = blocks_.back().get();
            left_ = block;
            next_block_ = std::min<std::size_t>(next_block_ * 2, 4u << 20);
        }
        void* p = cursor_;
        cursor_ += size;
        left_ -= size;
        return p;
    }

    static void* alloc_fn(void* self, std::size_t size) {
        return static_cast<ParseArena*>(self)->allocate(size);
    }
    static void free_fn(void*, void*) {}

  private:
    // Held by pointer, so growing this vector moves the pointers and not the blocks whose
    // addresses Gumbo holds.
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_block_ = 256u << 10;
};

namespace {}  // namespace

HtmlDocument::HtmlDocument(std::string_view html, bool drop_code)
    : source_(cap_nesting(html, kMaxNesting, drop_code)), arena_(std::make_unique<ParseArena>()) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::alloc_fn;
    options.deallocator = &ParseArena::free_fn;
    options.userdata = arena_.get();
    // Parse errors are never read; recording them copies the open-element stack each time.
    options.max_errors = 0;
    // Gumbo keeps pointers into the text it parses, and tag_name reads them, so the parse runs on
    // the stored source_ and not on the caller's html.
    output_ = gumbo_parse_with_options(&options, source_.data(), source_.size());
}

// The arena releases the whole tree.
HtmlDocument::~HtmlDocument() = default;

const GumboNode* HtmlDocument::document() const {
    return output_->document;
}
const GumboNode* HtmlDocument::root() const {
    return output_->root;
}

// One bad alternative fails the whole list. The strings are copied out, so the text need not
// outlive the call.
util::Result<Selector> Selector::parse(std::string_view text) {
    auto alts = Parser(text).list();
    if (!alts) return alts.error();
    Selector s;
    s.alternatives_ = std::move(*alts);
    return s;
}

bool Selector::matches(const GumboNode* node) const {
    if (!is_element(node)) return false;
    for (const auto& cx : alternatives_) {
        // Starts at the last compound, which describes the node itself; a parsed complex holds at
        // least one, so the subtraction cannot wrap.
        if (match_complex(cx, cx.size() - 1, node)) return true;
    }
    return false;
}

std::vector<const GumboNode*> select_all(const GumboNode* scope, const Selector& selector,
                                         std::size_t limit) {
    std::vector<const GumboNode*> out;
    // Tested up front because the visitor adds a match before it looks at the limit.
    if (limit == 0) return out;
    // The scope limits which nodes are tried, not which ancestors count: "div p" can match through
    // a div above the scope.
    walk_below(scope, [&](const GumboNode* n) {
        if (selector.matches(n)) out.push_back(n);
        return out.size() < limit;
    });
    return out;
}

const GumboNode* select_first(const GumboNode* scope, const Selector& selector) {
    auto found = select_all(scope, selector, 1);
    return found.empty() ? nullptr : found.front();
}

std::string tag_name(const GumboNode* node) {
    if (!is_element(node)) return {};
    const GumboElement& el = node->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    // Tags Gumbo does not know, such as custom elements, have no normalized name, so it is cut
    // from the original markup held by the document.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return util::ascii_lower(std::string_view(piece.data, piece.length));
}

std::string_view attribute(const GumboNode* node, const char* name) {
    if (!is_element(node)) return {};
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    // A missing attribute and an empty one both give an empty view; has_attribute tells them
    // apart.
    return a == nullptr ? std::string_view{} : std::string_view(a->value);
}

bool has_attribute(const GumboNode* node, const char* name) {
    return is_element(node) && gumbo_get_attribute(&node->v.element.attributes, name) != nullptr;
}

std::string text_content(const GumboNode* node) {
    std::string out;
    auto take = [&out](const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
            n->type == GUMBO_NODE_CDATA) {
            out += n->v.text.text;
        }
    };
    if (node == nullptr) return out;
    // Taken separately because walk_below leaves out its scope, which may itself be a text node.
    take(node);
    walk_below(node, [&](const GumboNode* n) {
        take(n);
        return true;
    });
    return out;
}

const GumboVector* child_nodes(const GumboNode* node) {
    if (node == nullptr) return nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (is_element(node)) return &node->v.element.children;
    // Text and comment nodes have no child list; walk_below takes null as nothing to descend into.
    return nullptr;
}

}  // namespace ruvo::tools
