#include "tools/web/html_document.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// What &#128; to &#159; stand for on the web: the Windows-1252 characters at those bytes
// (the five bytes that code page leaves free keep their control character).
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_digit_of(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A numeric character reference at `s[i]` ("&#" digits, ";" optional) that the parser would
// read otherwise than a browser does, as its UTF-8 text; `len` gets its length. Empty for
// any other text, which stays as it is: the parser drops references to NUL, to a surrogate or
// beyond Unicode (a browser shows U+FFFD), and reads &#128;–&#159; as control characters.
std::string_view differing_numeric_reference(std::string_view s, std::size_t i, std::size_t& len,
                                             std::string& buf) {
    std::size_t j = i + 2;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_at = j;
    std::uint64_t value = 0;
    while (j < s.size() && is_digit_of(s[j], hex)) {
        const char c = s[j];
        const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
        ++j;
    }
    if (j == digits_at) return {};
    if (j < s.size() && s[j] == ';') ++j;
    len = j - i;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
    if (value >= 0x80 && value <= 0x9F) {
        buf.clear();
        util::append_utf8(buf, kWindows1252High[value - 0x80]);
        return buf;
    }
    return {};
}

struct NamedReference {
    std::string_view name;  // with its ';', except for the old forms that go without
    std::string_view text;
};
constexpr NamedReference kNamedReferences[] = {
#include "tools/web/html_entities.inc"
};
// The longest name of an old form without ';' ("frac34").
constexpr std::size_t kLongestBareName = 6;

std::string_view find_named(std::string_view name) {
    const auto* end = std::end(kNamedReferences);
    const auto* at =
        std::lower_bound(std::begin(kNamedReferences), end, name,
                         [](const NamedReference& r, std::string_view k) { return r.name < k; });
    return at != end && at->name == name ? at->text : std::string_view{};
}

// A named character reference at `s[i]` ("&name;") as its UTF-8 text; `len` gets its length.
// The parser itself knows only the older, smaller set of names, each with its ';'. Empty when
// no name matches; in a tag (an attribute value), an old form without ';' followed by a letter,
// a digit or '=' is text, as in a browser ("?a=1&copy=2").
std::string_view named_reference(std::string_view s, std::size_t i, bool in_tag, std::size_t& len) {
    std::size_t j = i + 1;
    while (j < s.size() && j - i <= 32 && is_ascii_alnum(s[j])) ++j;
    const std::string_view name = s.substr(i + 1, j - i - 1);
    if (name.empty()) return {};
    if (j < s.size() && s[j] == ';') {
        std::string with_semicolon(name);
        with_semicolon += ';';
        if (const std::string_view text = find_named(with_semicolon); !text.empty()) {
            len = j + 1 - i;
            return text;
        }
    }
    for (std::size_t n = std::min(name.size(), kLongestBareName); n >= 2; --n) {
        const std::string_view text = find_named(name.substr(0, n));
        if (text.empty()) continue;
        const std::size_t after = i + 1 + n;
        if (in_tag && after < s.size() && (is_ascii_alnum(s[after]) || s[after] == '=')) return {};
        len = 1 + n;
        return text;
    }
    return {};
}

// Appends decoded reference text; what the parser would read as markup goes as a numeric
// reference, which it decodes to the same character.
void append_reference_text(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
            out += "&#";
            out += std::to_string(static_cast<int>(c));
            out += ';';
        } else {
            out += c;
        }
    }
}

// Copies page text (`in_tag` false) or a tag. Character references get their browser meaning,
// named ones decoded here. NUL bytes, at which the parser would stop, go: from text, as a
// browser drops them; elsewhere they become U+FFFD.
void append_markup(std::string& out, std::string_view s, bool in_tag) {
    std::string buf;
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            out.append(s.substr(from, i - from));
            if (in_tag) out += kReplacement;
            from = i + 1;
        } else if (s[i] == '&' && i + 1 < s.size()) {
            std::size_t len = 0;
            if (s[i + 1] == '#') {
                const std::string_view text = differing_numeric_reference(s, i, len, buf);
                if (text.empty()) continue;
                out.append(s.substr(from, i - from));
                out += text;
            } else {
                const std::string_view text = named_reference(s, i, in_tag, len);
                if (text.empty()) continue;
                out.append(s.substr(from, i - from));
                append_reference_text(out, text);
            }
            from = i + len;
            i = from - 1;
        }
    }
    out.append(s.substr(from));
}

// Copies the content of a script or style element: only NUL bytes are replaced.
void append_code(std::string& out, std::string_view s) {
    std::size_t from = 0;
    for (std::size_t nul = s.find('\0'); nul != std::string_view::npos; nul = s.find('\0', from)) {
        out.append(s.substr(from, nul - from));
        out += kReplacement;
        from = nul + 1;
    }
    out.append(s.substr(from));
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
// Elements whose content the parser reads as text up to their end tag, not as markup.
bool is_raw_text_tag(std::string_view n) {
    return n == "script" || n == "style";
}
// The page's frame: the parser opens these itself and never twice.
bool is_frame_tag(std::string_view n) {
    return n == "html" || n == "head" || n == "body";
}

// Starting a block ends an open paragraph.
bool closes_paragraph(std::string_view n) {
    return one_of(
        n,
        {"address", "article", "aside",   "blockquote", "center",     "details", "dir",    "div",
         "dl",      "dd",      "dt",      "fieldset",   "figcaption", "figure",  "footer", "form",
         "h1",      "h2",      "h3",      "h4",         "h5",         "h6",      "header", "hgroup",
         "hr",      "li",      "listing", "main",       "menu",       "nav",     "ol",     "p",
         "pre",     "section", "summary", "table",      "ul"});
}

// Inline formatting, which pages often close across blocks ("<b><p>x</b>y</p>").
bool is_formatting_tag(std::string_view n) {
    return one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                      "strong", "tt", "u"});
}

// Whether the start of `n` ends the element `top` that is open innermost, as in a browser:
// list items, terms, options and table parts end where the next of their kind starts.
bool start_ends(std::string_view n, std::string_view top) {
    if (top == "p") return closes_paragraph(n);
    if (n == "li") return top == "li";
    if (n == "dd" || n == "dt") return top == "dd" || top == "dt";
    if (n == "option") return top == "option";
    if (n == "optgroup") return top == "option" || top == "optgroup";
    if (n == "td" || n == "th") return top == "td" || top == "th";
    if (n == "tr") return one_of(top, {"td", "th", "tr"});
    if (n == "tbody" || n == "thead" || n == "tfoot")
        return one_of(top, {"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"});
    if (n == "colgroup" || n == "caption") return top == n;
    if (n == "rb" || n == "rt" || n == "rp" || n == "rtc") return one_of(top, {"rb", "rt", "rp"});
    return false;
}

// Index just past the '>' that ends the tag starting at `i` (quoted attribute values may hold '>').
std::size_t tag_end(std::string_view s, std::size_t i) {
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

// The page as the parser gets it, with its element structure made explicit and bounded.
// Every element that is ended implicitly (a list item by the next, a paragraph by a block)
// gets its end tag, an end tag gets those of the elements still open inside, and end tags
// of nothing open go: so the parser's stack of open elements is the one kept here, and
// markup nested deeper than `max_depth` loses its innermost tags (their text stays). The
// parser's time grows with that depth on many tags, so a page of a million unclosed <div>s
// (or of <li><option> pairs, which it would nest) would otherwise take very long; browsers
// cap the depth in the same spirit. Character references outside script and style get their
// browser meaning (append_markup).
std::string prepare_source(std::string_view s, std::size_t max_depth, bool drop_code) {
    std::string out;
    out.reserve(s.size());
    std::vector<std::string> open;  // the elements open, innermost last (not the frame)
    std::size_t dropped = 0;        // elements left out and not closed yet
    auto close_top = [&out, &open] {
        out += "</";
        out += open.back();
        out += '>';
        open.pop_back();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            append_markup(out, s.substr(i), false);
            break;
        }
        append_markup(out, s.substr(i, lt - i), false);
        i = lt;
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", i + 4);
            const std::size_t stop = end == std::string_view::npos ? s.size() : end + 3;
            append_code(out, s.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (s.compare(i, 3, "<![") == 0) {
            // <![CDATA[...]]> and the like: outside SVG and MathML a browser takes them for a
            // comment up to the next '>'; the parser would show them as text.
            const std::size_t end = s.find('>', i);
            i = end == std::string_view::npos ? s.size() : end + 1;
            continue;
        }
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        const std::size_t name_at = i + (closing ? 2 : 1);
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

        const bool is_void = is_void_tag(name);
        const bool tracked = !is_void && !is_frame_tag(name);
        if (closing && name == "br") {
            out += "<br />";  // a browser breaks the line at </br> too
            continue;
        }
        if (closing) {
            if (!tracked) {
                append_markup(out, tag, true);
                continue;
            }
            if (dropped > 0) {
                --dropped;
                continue;
            }
            std::size_t k = open.size();
            while (k > 0 && open[k - 1] != name) --k;
            if (k == 0) continue;  // nothing of that name is open
            if (is_formatting_tag(name) &&
                !std::all_of(open.begin() + static_cast<std::ptrdiff_t>(k), open.end(),
                             [](const std::string& e) { return is_formatting_tag(e); })) {
                // Formatting closed across a block: the block and its text stay as they are
                // (a browser keeps them in one paragraph too); the formatting ends later.
                continue;
            }
            while (open.size() > k) close_top();
            close_top();
            continue;
        }
        while (!open.empty() && start_ends(name, open.back())) close_top();
        if (is_raw_text_tag(name) && !tag.ends_with("/>")) {
            // Copy the content up to the matching end tag untouched.
            append_markup(out, tag, true);
            std::size_t j = i;
            while (true) {
                j = s.find("</", j);
                if (j == std::string_view::npos) {
                    j = s.size();
                    break;
                }
                if (util::ascii_lower(s.substr(j + 2, name.size())) == name) break;
                j += 2;
            }
            if (!drop_code) append_code(out, s.substr(i, j - i));
            i = j;
            // Its end tag (found above) follows as written: the element is never pushed.
            if (i < s.size()) {
                const std::size_t close_end = tag_end(s, i + 2);
                append_markup(out, s.substr(i, close_end - i), true);
                i = close_end;
            }
            continue;
        }
        if (tracked && !tag.ends_with("/>")) {
            if (open.size() >= max_depth) {
                ++dropped;
                continue;
            }
            open.push_back(name);
        }
        if (is_void && !tag.ends_with("/>") && tag.ends_with('>')) {
            // Said empty the way the parser reads for any element: it does not know every
            // void element (<wbr>, <source>, ...) and would nest what follows inside it.
            append_markup(out, tag.substr(0, tag.size() - 1), true);
            out += " />";
        } else {
            append_markup(out, tag, true);
        }
        if ((name == "pre" || name == "listing" || name == "textarea") && !tag.ends_with("/>")) {
            // A line feed right after the start tag only sets the content off in the source.
            if (s.compare(i, 2, "\r\n") == 0) {
                i += 2;
            } else if (i < s.size() && (s[i] == '\n' || s[i] == '\r')) {
                ++i;
            }
        }
    }
    return out;
}

constexpr std::size_t kMaxNesting = 512;

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT |
                              HTML_PARSE_IGNORE_ENC |
                              // Nesting up to 2048 rather than 256: the cap above keeps
                              // pages below it, and text lengths are bounded by the download.
                              XML_PARSE_HUGE;

}  // namespace

HtmlDocument::HtmlDocument(std::string_view html, bool drop_code) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    std::string valid;
    if (!util::is_valid_utf8(html)) {
        // The parser would read the rest of the page as Latin-1 after the first bad byte.
        valid = util::to_valid_utf8(html);
        html = valid;
    }
    const std::string source = prepare_source(html, kMaxNesting, drop_code);
    // Pages are cut far below this where they are downloaded.
    const int size = static_cast<int>(std::min<std::size_t>(source.size(), INT_MAX));
    if (size > 0) doc_ = htmlReadMemory(source.data(), size, nullptr, "UTF-8", kParseOptions);
    // Nothing to parse (or nothing the parser kept) is an empty page, not a missing one.
    if (doc_ == nullptr) doc_ = htmlNewDocNoDtD(nullptr, nullptr);
}

HtmlDocument::~HtmlDocument() {
    xmlFreeDoc(doc_);
}

const HtmlNode* HtmlDocument::document() const {
    // A document starts with the fields of a node, as the library's own code relies on.
    return reinterpret_cast<const HtmlNode*>(doc_);
}

const HtmlNode* HtmlDocument::root() const {
    return xmlDocGetRootElement(doc_);
}

bool is_element(const HtmlNode* node) {
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

bool is_text(const HtmlNode* node) {
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

const HtmlNode* first_child(const HtmlNode* node) {
    if (node == nullptr) return nullptr;
    if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE &&
        node->type != XML_HTML_DOCUMENT_NODE)
        return nullptr;
    return node->children;
}

std::string_view tag_name(const HtmlNode* node) {
    if (!is_element(node) || node->name == nullptr) return {};
    return reinterpret_cast<const char*>(node->name);
}

namespace {

const xmlAttr* find_attribute(const HtmlNode* node, std::string_view name) {
    if (!is_element(node)) return nullptr;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (a->name != nullptr && reinterpret_cast<const char*>(a->name) == name) return a;
    }
    return nullptr;
}

}  // namespace

std::string_view attribute(const HtmlNode* node, std::string_view name) {
    const xmlAttr* a = find_attribute(node, name);
    if (a == nullptr || a->children == nullptr) return {};
    return node_text(a->children);
}

bool has_attribute(const HtmlNode* node, std::string_view name) {
    return find_attribute(node, name) != nullptr;
}

std::string_view node_text(const HtmlNode* node) {
    if (!is_text(node) || node->content == nullptr) return {};
    return reinterpret_cast<const char*>(node->content);
}

std::string text_content(const HtmlNode* node) {
    std::string out;
    if (node == nullptr) return out;
    out += node_text(node);
    walk_below(node, [&out](const HtmlNode* n) {
        out += node_text(n);
        return true;
    });
    return out;
}

}  // namespace ruvo::tools
