#include "tools/web/html_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/web/css_select.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Fixed ASCII set, independent of the locale. The no-break space is not in it, so it neither
// splits words nor gets collapsed.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Width in code points, not bytes: UTF-8 continuation bytes (10xxxxxx) are passed over, so "é",
// two bytes long, counts as one column. All widths, paddings and wrap decisions rest on this
// measure.
std::size_t cols_of(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Lays out words into prefixed, wrapped lines.
class TextWriter {
  public:
    explicit TextWriter(std::size_t width) : width_(width) {}

    // Inline text: runs of white space become one breakable blank.
    void text(std::string_view s) {
        // The last word stays in word_ when the text ends, because the next text node may continue
        // it: "foo<b>bar</b>" comes out as "foobar". Whatever has to follow that word must
        // therefore flush it first.
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (is_html_space(c)) {
                // The order matters: flush_word() uses up the blank noted before this word and
                // clears the flag, and only then is the blank for the next word noted.
                flush_word();
                pending_space_ = true;
            } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
                // A no-break space joins its neighbours into one word.
                word_ += ' ';
                // The two bytes of U+00A0 were replaced by one blank, so they count as one column,
                // and the second byte is skipped. The blank sits inside word_, where wrapping
                // cannot break it.
                ++word_cols_;
                ++i;
            } else {
                word_ += c;
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++word_cols_;
            }
        }
    }

    // One unbreakable word, set off from what precedes it by a blank.
    void atom(std::string_view s) {
        // The word held back must go out first, or the atom would overwrite it.
        flush_word();
        pending_space_ = true;
        word_ = s;
        word_cols_ = cols_of(s);
        flush_word();
        // Set last, since the flush just above clears it. It lets the next word see that it
        // directly follows an atom.
        after_atom_ = true;
    }

    // Preformatted text: kept as it is, line feeds respected, no wrapping.
    void raw(std::string_view s) {
        flush_word();
        for (char c : s) {
            if (c == '\n') {
                // A line feed with no line open still makes a line, so empty lines in preformatted
                // text survive and carry the prefixes of the surrounding quote or list.
                if (!line_open_) start_line();
                end_line();
            } else if (c != '\r') {
                if (!line_open_) start_line();
                line_ += c;
            }
        }
    }

    // A full line laid out by the caller (table rows).
    void raw_line(std::string_view s) {
        // Closing the open line first gives the row a line of its own; start_line() then adds the
        // prefixes and any empty line that was asked for. The row is never wrapped, so the caller
        // has to check the width beforehand.
        flush_word();
        end_line();
        start_line();
        line_ += s;
        end_line();
    }

    // The first break ends the line; a further one finds no line open and asks for an empty line
    // instead. As that is only a flag, "a<br><br><br>b" gives a single empty line between "a" and
    // "b", and breaks before any output give nothing.
    void line_break() {
        flush_word();
        if (line_open_) {
            end_line();
        } else if (!out_.empty()) {
            want_blank_ = true;
        }
        pending_space_ = false;
    }

    // Ends the current line; with `blank`, the next content starts after an empty line.
    void block(bool blank) {
        // Calling this repeatedly is harmless: with no word and no line left it only touches
        // flags. A call without `blank` does not withdraw an empty line requested earlier.
        flush_word();
        end_line();
        pending_space_ = false;
        if (blank) want_blank_ = true;
    }

    // `first` leads the next line that starts, `rest` every later one, until popped.
    void push_prefix(std::string first, std::string rest) {
        // The held word belongs to the content before the prefix, so it is written while the old
        // prefixes still apply. Nothing is printed here; an element that never starts a line
        // leaves no mark.
        flush_word();
        prefixes_.push_back({std::move(first), std::move(rest), false});
    }
    // Word and line are finished before the prefix goes, so that the element's last word still
    // gets it if it has to start a line.
    void pop_prefix() {
        flush_word();
        end_line();
        if (!prefixes_.empty()) prefixes_.pop_back();
    }

    // Columns that all prefixes together would take on the next line, without the trimming
    // start_line() does for deep nesting.
    std::size_t prefix_cols() const {
        std::size_t n = 0;
        for (const auto& p : prefixes_) n += cols_of(p.used ? p.rest : p.first);
        return n;
    }

    // Moves the result out, so it ends the writer's use.
    std::string finish() {
        block(false);
        while (!out_.empty() && out_.back() == '\n') out_.pop_back();
        // Preformatted text that starts with blank lines (or blanks alone, which end_line
        // empties) would otherwise lead the result with empty lines.
        out_.erase(0, out_.find_first_not_of('\n'));
        return std::move(out_);
    }

  private:
    // `used` turns true at the first line started after the push, and from then on `rest` stands
    // in for `first`: a list item shows "* " once and two blanks on its later lines.
    struct Prefix {
        std::string first;
        std::string rest;
        bool used;
    };

    // Writes the held word and makes the wrap decision; without a word it does nothing and leaves
    // a noted blank standing. A line can break only where a blank is pending, so a word that
    // follows without one stays attached even beyond the width.
    void flush_word() {
        if (word_.empty()) return;
        // Text running on right after a link target gets a blank; punctuation stays attached.
        if (after_atom_ && !pending_space_ &&
            std::isalnum(static_cast<unsigned char>(word_.front())) != 0) {
            pending_space_ = true;
        }
        after_atom_ = false;
        // A new line begins with its prefixes, so the pending blank is dropped rather than
        // indenting the word.
        if (!line_open_) {
            start_line();
        } else if (pending_space_) {
            // With width 10 and col_ 6, a word of 4 needs 6 + 1 + 4 = 11 columns and moves to the
            // next line; a word of 3 fits exactly. The second condition prevents a break while no
            // word has been placed after the prefix. A word wider than the whole width is not
            // split and overruns its line.
            if (col_ + 1 + word_cols_ > width_ && col_ > line_prefix_cols_) {
                end_line();
                start_line();
            } else {
                line_ += ' ';
                ++col_;
            }
        }
        line_ += word_;
        col_ += word_cols_;
        word_.clear();
        word_cols_ = 0;
        pending_space_ = false;
    }

    void start_line() {
        // Empty lines only separate content; a request made before any output is dropped.
        if (want_blank_ && !out_.empty()) {
            // A blank line inside a quote keeps the quote's marks.
            std::string blank;
            // Prefixes that have not led a line yet are left out, so the empty line before a new
            // quote or list item does not show its mark early.
            for (const auto& p : prefixes_) {
                if (p.used) blank += p.rest;
            }
            while (!blank.empty() && blank.back() == ' ') blank.pop_back();
            out_ += blank;
            out_ += '\n';
        }
        want_blank_ = false;
        line_.clear();
        // Deep nesting keeps only its innermost marks, so that half the width stays for text.
        std::size_t from = prefixes_.size();
        std::size_t cols = 0;
        // Goes from the innermost prefix outwards and stops once half the width would be exceeded;
        // the innermost is kept whatever its size. With width 20 and six nested "> ", five are
        // kept (10 columns) and the outermost is dropped, since it would make 12.
        while (from > 0) {
            const Prefix& p = prefixes_[from - 1];
            const std::size_t c = cols_of(p.used ? p.rest : p.first);
            if (from < prefixes_.size() && cols + c > width_ / 2) break;
            cols += c;
            --from;
        }
        // Dropped prefixes are marked as used as well, otherwise an outer list marker could turn
        // up on a later line that it does not belong to.
        for (std::size_t k = 0; k < prefixes_.size(); ++k) {
            Prefix& p = prefixes_[k];
            if (k >= from) line_ += p.used ? p.rest : p.first;
            p.used = true;
        }
        col_ = line_prefix_cols_ = cols_of(line_);
        line_open_ = true;
    }

    // Does nothing without an open line, so callers need not check. Trailing blanks are cut, which
    // also shortens a bare "> " to ">".
    void end_line() {
        if (!line_open_) return;
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        out_ += line_;
        out_ += '\n';
        line_open_ = false;
    }

    std::size_t width_;
    std::string out_;
    std::string line_;
    std::size_t col_ = 0;
    // Value of col_ right after the prefixes; as long as the two are equal, flush_word() has put
    // no word on the line.
    std::size_t line_prefix_cols_ = 0;
    bool line_open_ = false;
    std::string word_;
    std::size_t word_cols_ = 0;
    // A blank was seen but not written; it is settled when the next word is flushed.
    bool pending_space_ = false;
    // Kept until the next line starts, so several requests in a row merge into one empty line.
    bool want_blank_ = false;
    bool after_atom_ = false;
    std::vector<Prefix> prefixes_;
};

// The elements the text layout knows.
// clang-format off
enum class Tag : std::uint8_t {
    Other, A, Address, Article, Aside, Audio, Base, Blockquote, Body, Br, Canvas, Caption, Center,
    Datalist, Dd, Details, Dir, Div, Dl, Dt, Embed, Fieldset, Figcaption, Figure, Footer, Form,
    Frameset, H1, H2, H3, H4, H5, H6, Head, Header, Hgroup, Hr, Html, Iframe, Img, Input, Legend,
    Li, Link, Listing, Main, Map, Menu, Meta, Nav, Noframes, Noscript, Object, Ol, Optgroup, P,
    Plaintext, Pre, Script, Section, Select, Style, Summary, Svg, Table, Tbody, Td, Template, Tfoot,
    Th, Thead, Title, Tr, Ul, Video, Xmp
};
// clang-format on

// Names as the parser gives them (lower case), sorted for the lookup.
constexpr std::pair<std::string_view, Tag> kTags[] = {
    {"a", Tag::A},
    {"address", Tag::Address},
    {"article", Tag::Article},
    {"aside", Tag::Aside},
    {"audio", Tag::Audio},
    {"base", Tag::Base},
    {"blockquote", Tag::Blockquote},
    {"body", Tag::Body},
    {"br", Tag::Br},
    {"canvas", Tag::Canvas},
    {"caption", Tag::Caption},
    {"center", Tag::Center},
    {"datalist", Tag::Datalist},
    {"dd", Tag::Dd},
    {"details", Tag::Details},
    {"dir", Tag::Dir},
    {"div", Tag::Div},
    {"dl", Tag::Dl},
    {"dt", Tag::Dt},
    {"embed", Tag::Embed},
    {"fieldset", Tag::Fieldset},
    {"figcaption", Tag::Figcaption},
    {"figure", Tag::Figure},
    {"footer", Tag::Footer},
    {"form", Tag::Form},
    {"frameset", Tag::Frameset},
    {"h1", Tag::H1},
    {"h2", Tag::H2},
    {"h3", Tag::H3},
    {"h4", Tag::H4},
    {"h5", Tag::H5},
    {"h6", Tag::H6},
    {"head", Tag::Head},
    {"header", Tag::Header},
    {"hgroup", Tag::Hgroup},
    {"hr", Tag::Hr},
    {"html", Tag::Html},
    {"iframe", Tag::Iframe},
    {"img", Tag::Img},
    {"input", Tag::Input},
    {"legend", Tag::Legend},
    {"li", Tag::Li},
    {"link", Tag::Link},
    {"listing", Tag::Listing},
    {"main", Tag::Main},
    {"map", Tag::Map},
    {"menu", Tag::Menu},
    {"meta", Tag::Meta},
    {"nav", Tag::Nav},
    {"noframes", Tag::Noframes},
    {"noscript", Tag::Noscript},
    {"object", Tag::Object},
    {"ol", Tag::Ol},
    {"optgroup", Tag::Optgroup},
    {"p", Tag::P},
    {"plaintext", Tag::Plaintext},
    {"pre", Tag::Pre},
    {"script", Tag::Script},
    {"section", Tag::Section},
    {"select", Tag::Select},
    {"style", Tag::Style},
    {"summary", Tag::Summary},
    {"svg", Tag::Svg},
    {"table", Tag::Table},
    {"tbody", Tag::Tbody},
    {"td", Tag::Td},
    {"template", Tag::Template},
    {"tfoot", Tag::Tfoot},
    {"th", Tag::Th},
    {"thead", Tag::Thead},
    {"title", Tag::Title},
    {"tr", Tag::Tr},
    {"ul", Tag::Ul},
    {"video", Tag::Video},
    {"xmp", Tag::Xmp},
};

// The tags the layout treats apart; every other element is Tag::Other.
Tag tag_of(const HtmlNode* n) {
    const std::string_view name = tag_name(n);
    const auto* end = std::end(kTags);
    const auto* at =
        std::lower_bound(std::begin(kTags), end, name,
                         [](const auto& e, std::string_view k) { return e.first < k; });
    return at != end && at->first == name ? at->second : Tag::Other;
}

// Skip drops an element with everything below it. Block and Paragraph both stand on lines of their
// own; Paragraph also asks for empty lines around it, except inside list items.
enum class Role { Inline, Skip, Block, Paragraph };

bool is_heading(Tag t) {
    return t >= Tag::H1 && t <= Tag::H6;
}

Role role_of(Tag t) {
    switch (t) {
        case Tag::Head:
        case Tag::Script:
        case Tag::Style:
        case Tag::Noscript:
        case Tag::Template:
        case Tag::Iframe:
        case Tag::Object:
        case Tag::Embed:
        case Tag::Canvas:
        case Tag::Svg:
        case Tag::Select:
        case Tag::Datalist:
        case Tag::Input:
        case Tag::Map:
        case Tag::Audio:
        case Tag::Video:
        case Tag::Title:
        case Tag::Meta:
        case Tag::Link:
        case Tag::Base:
            return Role::Skip;
        case Tag::P:
        case Tag::H1:
        case Tag::H2:
        case Tag::H3:
        case Tag::H4:
        case Tag::H5:
        case Tag::H6:
        case Tag::Blockquote:
        case Tag::Pre:
        case Tag::Ul:
        case Tag::Ol:
        case Tag::Dl:
        case Tag::Table:
        case Tag::Hr:
        case Tag::Figure:
        case Tag::Listing:
        case Tag::Xmp:
        case Tag::Plaintext:
            return Role::Paragraph;
        case Tag::Div:
        case Tag::Section:
        case Tag::Article:
        case Tag::Header:
        case Tag::Footer:
        case Tag::Nav:
        case Tag::Main:
        case Tag::Aside:
        case Tag::Address:
        case Tag::Form:
        case Tag::Fieldset:
        case Tag::Legend:
        case Tag::Details:
        case Tag::Summary:
        case Tag::Figcaption:
        case Tag::Caption:
        case Tag::Center:
        case Tag::Li:
        case Tag::Dt:
        case Tag::Dd:
        case Tag::Tr:
        case Tag::Td:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Body:
        case Tag::Html:
        case Tag::Hgroup:
        case Tag::Menu:
        case Tag::Dir:
        case Tag::Optgroup:
        case Tag::Frameset:
        case Tag::Noframes:
            return Role::Block;
        default:
            return Role::Inline;
    }
}

bool is_block_tag(Tag t) {
    return role_of(t) == Role::Block || role_of(t) == Role::Paragraph;
}

bool is_hidden(const HtmlNode* n) {
    if (has_attribute(n, "hidden")) return true;
    if (util::ascii_lower(attribute(n, "aria-hidden")) == "true") return true;
    std::string style = util::ascii_lower(attribute(n, "style"));
    style.erase(std::remove_if(style.begin(), style.end(), is_html_space), style.end());
    return style.find("display:none") != std::string::npos ||
           style.find("visibility:hidden") != std::string::npos;
}

// A link target worth showing: not a jump within the page, a script or inline data.
bool is_useful_href(std::string_view href) {
    if (href.empty() || href.front() == '#') return false;
    // "javascript:" is 11 characters long, so this much of the target is enough for both tests,
    // and long inline data is not copied. Shorter targets are taken whole.
    const std::string lower = util::ascii_lower(href.substr(0, 11));
    return !lower.starts_with("javascript:") && !lower.starts_with("data:");
}

// A blank is written only once another character follows, which drops white space at both ends: "
// a \n b " becomes "a b".
std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (is_html_space(c)) {
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// Nested tables deeper than this are laid out as plain blocks.
constexpr int kMaxTableDepth = 32;

class Renderer {
  public:
    Renderer(std::size_t width, int table_depth)
        : width_(width), w_(width), table_depth_(table_depth) {}

    std::string render(const HtmlNode* top) {
        walk(top);
        return w_.finish();
    }

  private:
    struct ListState {
        bool ordered;
        long next;
    };
    struct Frame {
        const HtmlNode* node;
        const HtmlNode* next;  // the child to visit next
    };

    void walk(const HtmlNode* top) {
        std::vector<Frame> stack;
        if (top != nullptr && enter(top)) stack.push_back({top, first_child(top)});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == nullptr) {
                const HtmlNode* done = f.node;
                stack.pop_back();
                leave(done);
                continue;
            }
            const HtmlNode* child = f.next;
            f.next = child->next;
            if (enter(child)) stack.push_back({child, first_child(child)});
        }
    }

    // Handles the opening of a node; true when its children are to be visited.
    bool enter(const HtmlNode* n) {
        if (is_text(n)) {
            if (pre_depth_ > 0) {
                w_.raw(node_text(n));
            } else {
                w_.text(node_text(n));
            }
            return false;
        }
        if (!is_element(n)) return first_child(n) != nullptr;  // the document; not comments
        const Tag tag = tag_of(n);
        const Role role = role_of(tag);
        if (role == Role::Skip || is_hidden(n)) return false;
        if (role == Role::Block || role == Role::Paragraph)
            w_.block(role == Role::Paragraph && !in_list_item());

        switch (tag) {
            case Tag::Table:
                if (table_depth_ < kMaxTableDepth && render_data_table(n)) {
                    w_.block(true);
                    return false;
                }
                return true;
            case Tag::Br:
                w_.line_break();
                return false;
            case Tag::Hr:
                w_.atom("---");
                w_.block(true);
                return false;
            case Tag::Img: {
                const std::string alt = collapse_spaces(attribute(n, "alt"));
                if (!alt.empty()) w_.text(" [" + alt + "] ");
                return false;
            }
            case Tag::Pre:
            case Tag::Listing:
            case Tag::Xmp:
            case Tag::Plaintext:
                ++pre_depth_;
                return true;
            case Tag::Ul:
            case Tag::Menu:
            case Tag::Dir:
                lists_.push_back({false, 1});
                return true;
            case Tag::Ol: {
                long start = 1;
                const std::string_view s = attribute(n, "start");
                if (!s.empty()) start = std::strtol(std::string(s).c_str(), nullptr, 10);
                lists_.push_back({true, start});
                return true;
            }
            case Tag::Li: {
                std::string marker = "* ";
                if (!lists_.empty() && lists_.back().ordered)
                    marker = std::to_string(lists_.back().next++) + ". ";
                std::string rest(cols_of(marker), ' ');
                w_.push_prefix(std::move(marker), std::move(rest));
                ++li_depth_;
                return true;
            }
            case Tag::Dd:
                w_.push_prefix("  ", "  ");
                return true;
            case Tag::Blockquote:
                w_.push_prefix("> ", "> ");
                return true;
            case Tag::A: {
                const std::string_view href = attribute(n, "href");
                links_.push_back(std::string(is_useful_href(href) ? href : std::string_view{}));
                return true;
            }
            case Tag::Td:
            case Tag::Th:
                return true;
            default:
                if (is_heading(tag)) {
                    w_.atom(std::string(
                        static_cast<std::size_t>(tag) - static_cast<std::size_t>(Tag::H1) + 1,
                        '#'));
                    w_.text(" ");
                }
                return true;
        }
    }

    void leave(const HtmlNode* n) {
        if (!is_element(n)) return;
        const Tag tag = tag_of(n);
        switch (tag) {
            case Tag::Pre:
            case Tag::Listing:
            case Tag::Xmp:
            case Tag::Plaintext:
                --pre_depth_;
                break;
            case Tag::Ul:
            case Tag::Ol:
            case Tag::Menu:
            case Tag::Dir:
                lists_.pop_back();
                break;
            case Tag::Li:
                --li_depth_;
                w_.pop_prefix();
                break;
            case Tag::Dd:
            case Tag::Blockquote:
                w_.pop_prefix();
                break;
            case Tag::A: {
                std::string href = std::move(links_.back());
                links_.pop_back();
                if (!href.empty()) {
                    const std::string label = collapse_spaces(text_content(n));
                    if (!label.empty() && label != href) w_.atom("(" + href + ")");
                }
                break;
            }
            default:
                break;
        }
        const Role role = role_of(tag);
        if (role == Role::Block || role == Role::Paragraph)
            w_.block(role == Role::Paragraph && !in_list_item());
    }

    bool in_list_item() const { return li_depth_ > 0; }

    // The rows of a table in document order (its own, also those inside thead, tbody, tfoot or
    // a form, not those of tables inside it), and the text standing between them, outside any
    // cell, which browsers show before the table.
    static std::vector<const HtmlNode*> table_rows(const HtmlNode* table, std::string& stray) {
        std::vector<const HtmlNode*> rows;
        std::vector<const HtmlNode*> stack;
        for (const HtmlNode* k = first_child(table); k != nullptr; k = k->next) stack.push_back(k);
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            const HtmlNode* n = stack.back();
            stack.pop_back();
            if (is_text(n)) {
                stray += node_text(n);
                continue;
            }
            const Tag t = tag_of(n);
            if (t == Tag::Tr) {
                rows.push_back(n);
                for (const HtmlNode* k = first_child(n); k != nullptr; k = k->next) {
                    const Tag kt = tag_of(k);
                    if (is_text(k)) {
                        stray += node_text(k);
                    } else if (is_element(k) && kt != Tag::Td && kt != Tag::Th &&
                               role_of(kt) != Role::Skip && !is_hidden(k)) {
                        stray += text_content(k);
                    }
                }
            } else if (is_element(n) && t != Tag::Table && t != Tag::Caption && t != Tag::Td &&
                       t != Tag::Th && role_of(t) != Role::Skip && !is_hidden(n)) {
                const std::size_t at = stack.size();
                for (const HtmlNode* k = first_child(n); k != nullptr; k = k->next)
                    stack.push_back(k);
                std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
            }
        }
        return rows;
    }

    static std::vector<const HtmlNode*> row_cells(const HtmlNode* row) {
        std::vector<const HtmlNode*> cells;
        for (const HtmlNode* k = first_child(row); k != nullptr; k = k->next) {
            const Tag t = tag_of(k);
            if (t == Tag::Td || t == Tag::Th) cells.push_back(k);
        }
        return cells;
    }

    static bool holds_blocks(const HtmlNode* cell) {
        bool found = false;
        walk_below(cell, [&found](const HtmlNode* n) {
            const Tag t = tag_of(n);
            found = is_element(n) && is_block_tag(t) && role_of(t) != Role::Skip;
            return !found;
        });
        return found;
    }

    // A table of plain cells as aligned columns (or, when too wide, one wrapped line per row).
    // False when a cell holds blocks: such tables lay out pages and are read as blocks.
    bool render_data_table(const HtmlNode* table) {
        std::string stray;
        const auto rows = table_rows(table, stray);
        std::vector<std::vector<std::string>> grid;
        std::vector<bool> header_row;
        for (const HtmlNode* row : rows) {
            const auto cells = row_cells(row);
            for (const HtmlNode* c : cells) {
                if (holds_blocks(c)) return false;
            }
            std::vector<std::string> texts;
            bool all_th = !cells.empty();
            for (const HtmlNode* c : cells) {
                Renderer sub(std::numeric_limits<std::size_t>::max() / 2, table_depth_ + 1);
                texts.push_back(collapse_spaces(sub.render(c)));
                all_th = all_th && tag_of(c) == Tag::Th;
            }
            grid.push_back(std::move(texts));
            header_row.push_back(all_th);
        }
        if (!collapse_spaces(stray).empty()) {
            w_.block(true);
            w_.text(stray);
            w_.block(true);
        }
        std::size_t ncols = 0;
        for (const auto& r : grid) ncols = std::max(ncols, r.size());
        if (ncols == 0) return true;

        std::vector<std::size_t> widths(ncols, 0);
        for (const auto& r : grid) {
            for (std::size_t c = 0; c < r.size(); ++c)
                widths[c] = std::max(widths[c], cols_of(r[c]));
        }
        std::size_t total = 3 * (ncols - 1);
        for (auto wc : widths) total += wc;
        const bool aligned = total + w_.prefix_cols() <= width_;

        if (const HtmlNode* caption = select_caption(table)) {
            w_.block(false);
            w_.text(text_content(caption));
            w_.block(false);
        }
        for (std::size_t r = 0; r < grid.size(); ++r) {
            const auto& row = grid[r];
            if (row.empty()) continue;
            if (aligned) {
                std::string line;
                for (std::size_t c = 0; c < ncols; ++c) {
                    const std::string cell = c < row.size() ? row[c] : std::string();
                    if (c > 0) line += " | ";
                    line += cell;
                    if (c + 1 < ncols) line.append(widths[c] - cols_of(cell), ' ');
                }
                w_.raw_line(line);
                if (header_row[r] && r == 0 && grid.size() > 1) {
                    std::string rule;
                    for (std::size_t c = 0; c < ncols; ++c) {
                        if (c > 0) rule += "-|-";
                        rule.append(std::max<std::size_t>(widths[c], 1), '-');
                    }
                    w_.raw_line(rule);
                }
            } else {
                std::string line;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (c > 0) line += " | ";
                    line += row[c];
                }
                w_.block(false);
                w_.text(line);
                w_.block(false);
            }
        }
        return true;
    }

    static const HtmlNode* select_caption(const HtmlNode* table) {
        for (const HtmlNode* k = first_child(table); k != nullptr; k = k->next) {
            if (tag_of(k) == Tag::Caption) return k;
        }
        return nullptr;
    }

    std::size_t width_;
    TextWriter w_;
    int table_depth_;
    // Counts open preformatted elements rather than being a flag, so that closing an inner one
    // does not end the outer one.
    int pre_depth_ = 0;
    int li_depth_ = 0;
    std::vector<ListState> lists_;
    // One entry for each open link, innermost last; empty when the target is not to be shown.
    std::vector<std::string> links_;
};

}  // namespace

std::string html_to_text(std::string_view html, std::size_t width) {
    // Has to outlive the rendering, as the walk works on nodes this document owns. Script and
    // style contents can be left out of the parse because role_of() skips those elements anyway.
    HtmlDocument doc(html, true);
    std::string text = Renderer(width, 0).render(doc.document());
    // The parser decodes a numeric reference beyond 32 bits ("&#xFAAAAAAA;") to a stray byte
    // rather than U+FFFD; the text stays UTF-8 whatever the page holds.
    if (!util::is_valid_utf8(text)) text = util::to_valid_utf8(text);
    return text;
}

}  // namespace ruvo::tools
