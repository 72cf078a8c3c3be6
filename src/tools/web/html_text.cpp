/*
 * Turns an HTML page into plain text wrapped to a given width, with marks for headings, lists,
 * quotes, links and tables. The parsed tree is walked in document order: opening a node sends
 * text, line ends and prefixes to a writer, and closing it undoes what the opening set up. The
 * writer holds back the current word, the current line and a wish for an empty line, so white
 * space and wrapping are settled only when the next content arrives. Tables whose cells hold no
 * block elements are rendered cell by cell into strings first and then laid out as columns; others
 * are walked like ordinary blocks.
 */
#include "tools/web/html_text.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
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

// Skip drops an element with everything below it. Block and Paragraph both stand on lines of their
// own; Paragraph also asks for empty lines around it, except inside list items.
enum class Role { Inline, Skip, Block, Paragraph };

// Relies on gumbo numbering H1 to H6 consecutively, as does the level computed in enter().
bool is_heading(GumboTag t) {
    return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6;
}

// Tags not listed, unknown ones included, count as inline: their text is kept and flows on with
// its surroundings.
Role role_of(GumboTag t) {
    switch (t) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_DATALIST:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_MAP:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_BASE:
            return Role::Skip;
        case GUMBO_TAG_P:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT:
            return Role::Paragraph;
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_NOFRAMES:
            return Role::Block;
        default:
            return Role::Inline;
    }
}

bool is_block_tag(GumboTag t) {
    return role_of(t) == Role::Block || role_of(t) == Role::Paragraph;
}

// Looks only at the element's own attributes; rules from style sheets are not applied. Hidden
// ancestors need no check, because the walk never goes below a hidden element.
bool is_hidden(const GumboNode* n) {
    if (has_attribute(n, "hidden")) return true;
    if (util::ascii_lower(attribute(n, "aria-hidden")) == "true") return true;
    std::string style = util::ascii_lower(attribute(n, "style"));
    // With white space removed, "display : none" and "display:none" are found by the same search.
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

// Walks one tree into its own writer. An instance is good for one render() call, as that moves the
// text out; each table cell gets a fresh instance, so its list, link and preformatted state starts
// clean.
class Renderer {
  public:
    Renderer(std::size_t width, int table_depth)
        : width_(width), w_(width), table_depth_(table_depth) {}

    std::string render(const GumboNode* top) {
        walk(top);
        return w_.finish();
    }

  private:
    // `next` is the number the coming item gets; unordered lists do not use it.
    struct ListState {
        bool ordered;
        long next;
    };
    // `next` is the index of the child to visit when the walk returns to this node.
    struct Frame {
        const GumboNode* node;
        unsigned int next;
    };

    // Depth-first with its own stack, so deeply nested pages do not use up the call stack. leave()
    // is called exactly for the nodes where enter() returned true, which keeps the counters and
    // stacks of the two in balance.
    void walk(const GumboNode* top) {
        std::vector<Frame> stack;
        if (enter(top)) stack.push_back({top, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            const GumboVector* kids = child_nodes(f.node);
            if (kids == nullptr || f.next >= kids->length) {
                // Copied before the pop, since `f` refers to the entry being removed.
                const GumboNode* done = f.node;
                stack.pop_back();
                leave(done);
                continue;
            }
            // The index moves on before the push below, which may reallocate the stack and
            // invalidate `f`.
            const auto* child = static_cast<const GumboNode*>(kids->data[f.next++]);
            if (enter(child)) stack.push_back({child, 0});
        }
    }

    // Handles the opening of a node; true when its children are to be visited.
    bool enter(const GumboNode* n) {
        switch (n->type) {
            case GUMBO_NODE_DOCUMENT:
                return true;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (pre_depth_ > 0) {
                    w_.raw(n->v.text.text);
                } else {
                    w_.text(n->v.text.text);
                }
                return false;
            case GUMBO_NODE_COMMENT:
                return false;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                break;
        }
        const GumboTag tag = n->v.element.tag;
        const Role role = role_of(tag);
        // Must come before any state is changed: after a false result leave() is not called for
        // this node.
        if (role == Role::Skip || is_hidden(n)) return false;
        // Ends the open line before the cases below push a prefix, so that the text before the
        // element keeps its own. Within list items the empty line is left out, which keeps lists
        // compact.
        if (role == Role::Block || role == Role::Paragraph)
            w_.block(role == Role::Paragraph && !in_list_item());

        switch (tag) {
            case GUMBO_TAG_TABLE:
                // A refused table has written nothing yet, so its children can still be walked as
                // blocks. After a successful layout the children are done and leave() is not
                // called, hence the closing block() here.
                if (table_depth_ < kMaxTableDepth && render_data_table(n)) {
                    w_.block(true);
                    return false;
                }
                return true;
            case GUMBO_TAG_BR:
                w_.line_break();
                return false;
            case GUMBO_TAG_HR:
                w_.atom("---");
                w_.block(true);
                return false;
            case GUMBO_TAG_IMG: {
                const std::string alt = collapse_spaces(attribute(n, "alt"));
                // The blanks set the text off from its neighbours; going through text() lets a
                // long description wrap.
                if (!alt.empty()) w_.text(" [" + alt + "] ");
                return false;
            }
            case GUMBO_TAG_PRE:
            case GUMBO_TAG_LISTING:
            case GUMBO_TAG_XMP:
            case GUMBO_TAG_PLAINTEXT:
                ++pre_depth_;
                return true;
            case GUMBO_TAG_UL:
            case GUMBO_TAG_MENU:
            case GUMBO_TAG_DIR:
                lists_.push_back({false, 1});
                return true;
            case GUMBO_TAG_OL: {
                long start = 1;
                const std::string_view s = attribute(n, "start");
                // The copy provides the terminating null that strtol needs and a string_view does
                // not promise.
                if (!s.empty()) start = std::strtol(std::string(s).c_str(), nullptr, 10);
                lists_.push_back({true, start});
                return true;
            }
            case GUMBO_TAG_LI: {
                std::string marker = "* ";
                if (!lists_.empty() && lists_.back().ordered)
                    marker = std::to_string(lists_.back().next++) + ". ";
                // As wide as the marker, so wrapped text lines up under the first word: "10. "
                // gives four blanks. It has to be built before the marker is moved away.
                std::string rest(cols_of(marker), ' ');
                w_.push_prefix(std::move(marker), std::move(rest));
                ++li_depth_;
                return true;
            }
            case GUMBO_TAG_DD:
                w_.push_prefix("  ", "  ");
                return true;
            case GUMBO_TAG_BLOCKQUOTE:
                w_.push_prefix("> ", "> ");
                return true;
            case GUMBO_TAG_A: {
                const std::string_view href = attribute(n, "href");
                // An entry is pushed even when the target is not worth showing, because leave()
                // pops one for each link.
                links_.push_back(std::string(is_useful_href(href) ? href : std::string_view{}));
                return true;
            }
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                return true;
            default:
                if (is_heading(tag)) {
                    // One "#" per level: for H3 the difference is 2, plus 1 makes "###". The blank
                    // sent after it also separates headings that begin with punctuation, which
                    // would otherwise stick to the marks.
                    w_.atom(std::string(static_cast<std::size_t>(tag - GUMBO_TAG_H1 + 1), '#'));
                    w_.text(" ");
                }
                return true;
        }
    }

    // Mirror of enter(): every counter raised or entry pushed there is taken back here for the
    // same tag.
    void leave(const GumboNode* n) {
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
        const GumboTag tag = n->v.element.tag;
        switch (tag) {
            case GUMBO_TAG_PRE:
            case GUMBO_TAG_LISTING:
            case GUMBO_TAG_XMP:
            case GUMBO_TAG_PLAINTEXT:
                --pre_depth_;
                break;
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL:
            case GUMBO_TAG_MENU:
            case GUMBO_TAG_DIR:
                lists_.pop_back();
                break;
            case GUMBO_TAG_LI:
                // Lowered before the closing block() calls, so the end of an outermost list asks
                // for an empty line again while a list inside an item does not.
                --li_depth_;
                w_.pop_prefix();
                break;
            case GUMBO_TAG_DD:
            case GUMBO_TAG_BLOCKQUOTE:
                w_.pop_prefix();
                break;
            case GUMBO_TAG_A: {
                std::string href = std::move(links_.back());
                links_.pop_back();
                if (!href.empty()) {
                    // The target follows the link's text. It is left out when the link has no
                    // text, as with a lone image, or when the text already is the target.
                    const std::string label = collapse_spaces(text_content(n));
                    if (!label.empty() && label != href) w_.atom("(" + href + ")");
                }
                break;
            }
            default:
                break;
        }
        // Runs after the prefix was popped, so an empty line requested here no longer carries the
        // mark of a quote that has ended.
        const Role role = role_of(tag);
        if (role == Role::Block || role == Role::Paragraph)
            w_.block(role == Role::Paragraph && !in_list_item());
    }

    bool in_list_item() const { return li_depth_ > 0; }

    // The rows of a table (its own, not those of tables inside it).
    static std::vector<const GumboNode*> table_rows(const GumboNode* table) {
        std::vector<const GumboNode*> rows;
        auto take_rows = [&rows](const GumboNode* parent) {
            const GumboVector* kids = child_nodes(parent);
            for (unsigned int i = 0; kids != nullptr && i < kids->length; ++i) {
                const auto* k = static_cast<const GumboNode*>(kids->data[i]);
                if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_TR)
                    rows.push_back(k);
            }
        };
        // Only direct children and those of the table's sections are taken. The two passes collect
        // direct rows first, hence the sort afterwards.
        take_rows(table);
        const GumboVector* kids = child_nodes(table);
        for (unsigned int i = 0; kids != nullptr && i < kids->length; ++i) {
            const auto* k = static_cast<const GumboNode*>(kids->data[i]);
            if (k->type != GUMBO_NODE_ELEMENT) continue;
            const GumboTag t = k->v.element.tag;
            if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) take_rows(k);
        }
        // thead/tbody/tfoot rows and direct rows back into document order.
        std::sort(rows.begin(), rows.end(), [](const GumboNode* a, const GumboNode* b) {
            return a->v.element.start_pos.offset < b->v.element.start_pos.offset;
        });
        return rows;
    }

    static std::vector<const GumboNode*> row_cells(const GumboNode* row) {
        std::vector<const GumboNode*> cells;
        const GumboVector* kids = child_nodes(row);
        for (unsigned int i = 0; kids != nullptr && i < kids->length; ++i) {
            const auto* k = static_cast<const GumboNode*>(kids->data[i]);
            if (k->type == GUMBO_NODE_ELEMENT &&
                (k->v.element.tag == GUMBO_TAG_TD || k->v.element.tag == GUMBO_TAG_TH)) {
                cells.push_back(k);
            }
        }
        return cells;
    }

    // Searches everything below the cell but not the cell itself, which is a block tag too. Inline
    // elements are looked into, so a paragraph inside <b> counts. A nested table is a block as
    // well, and makes the outer table be read as blocks.
    static bool holds_blocks(const GumboNode* cell) {
        bool found = false;
        std::vector<const GumboNode*> stack{cell};
        while (!stack.empty() && !found) {
            const GumboNode* n = stack.back();
            stack.pop_back();
            const GumboVector* kids = child_nodes(n);
            for (unsigned int i = 0; kids != nullptr && i < kids->length; ++i) {
                const auto* k = static_cast<const GumboNode*>(kids->data[i]);
                if (k->type != GUMBO_NODE_ELEMENT) continue;
                if (is_block_tag(k->v.element.tag) && role_of(k->v.element.tag) != Role::Skip) {
                    found = true;
                    break;
                }
                stack.push_back(k);
            }
        }
        return found;
    }

    // A table of plain cells as aligned columns (or, when too wide, one wrapped line per row).
    // False when a cell holds blocks: such tables lay out pages and are read as blocks.
    bool render_data_table(const GumboNode* table) {
        const auto rows = table_rows(table);
        std::vector<std::vector<std::string>> grid;
        std::vector<bool> header_row;
        // Nothing goes to w_ in this loop: a later row may still hold blocks, and the table must
        // then be refused without a trace in the output.
        for (const GumboNode* row : rows) {
            const auto cells = row_cells(row);
            for (const GumboNode* c : cells) {
                if (holds_blocks(c)) return false;
            }
            std::vector<std::string> texts;
            bool all_th = !cells.empty();
            for (const GumboNode* c : cells) {
                // A width no cell reaches, so cells are not wrapped; halving the maximum leaves
                // room for the writer's additions without overflow. Line ends from <br> become
                // blanks in collapse_spaces(). A hidden cell gives an empty string and so keeps
                // its column.
                Renderer sub(std::numeric_limits<std::size_t>::max() / 2, table_depth_ + 1);
                texts.push_back(collapse_spaces(sub.render(c)));
                all_th = all_th && c->v.element.tag == GUMBO_TAG_TH;
            }
            grid.push_back(std::move(texts));
            header_row.push_back(all_th);
        }
        std::size_t ncols = 0;
        for (const auto& r : grid) ncols = std::max(ncols, r.size());
        // Without cells there is nothing to lay out, and ncols - 1 below would wrap around.
        if (ncols == 0) return true;

        std::vector<std::size_t> widths(ncols, 0);
        for (const auto& r : grid) {
            for (std::size_t c = 0; c < r.size(); ++c)
                widths[c] = std::max(widths[c], cols_of(r[c]));
        }
        // Each " | " between columns takes 3. Columns of 5 and 7 make 3 + 12 = 15, and inside a
        // quote the "> " brings that to 17, which must fit in the width.
        std::size_t total = 3 * (ncols - 1);
        for (auto wc : widths) total += wc;
        const bool aligned = total + w_.prefix_cols() <= width_;

        if (const GumboNode* caption = select_caption(table)) {
            w_.block(false);
            w_.text(text_content(caption));
            w_.block(false);
        }
        for (std::size_t r = 0; r < grid.size(); ++r) {
            const auto& row = grid[r];
            // Rows without cells print nothing but keep their index, so the header test below
            // looks at the table's very first row.
            if (row.empty()) continue;
            if (aligned) {
                std::string line;
                for (std::size_t c = 0; c < ncols; ++c) {
                    // Short rows are filled up with empty cells, and the last column is not
                    // padded. With widths 3 and 2, the cells "a" and "b" give "a   | b".
                    const std::string cell = c < row.size() ? row[c] : std::string();
                    if (c > 0) line += " | ";
                    line += cell;
                    if (c + 1 < ncols) line.append(widths[c] - cols_of(cell), ' ');
                }
                w_.raw_line(line);
                // Only a first row made up of <th> cells gets a rule, and only if another row
                // follows. "-|-" is as wide as " | ", so the bars line up: widths 3 and 2 give
                // "----|---".
                if (header_row[r] && r == 0 && grid.size() > 1) {
                    std::string rule;
                    for (std::size_t c = 0; c < ncols; ++c) {
                        if (c > 0) rule += "-|-";
                        rule.append(std::max<std::size_t>(widths[c], 1), '-');
                    }
                    w_.raw_line(rule);
                }
            } else {
                // Too wide for columns: the cells are joined without padding, and text() wraps the
                // row, so a break may fall inside a cell.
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

    static const GumboNode* select_caption(const GumboNode* table) {
        const GumboVector* kids = child_nodes(table);
        for (unsigned int i = 0; kids != nullptr && i < kids->length; ++i) {
            const auto* k = static_cast<const GumboNode*>(kids->data[i]);
            if (k->type == GUMBO_NODE_ELEMENT && k->v.element.tag == GUMBO_TAG_CAPTION) return k;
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
