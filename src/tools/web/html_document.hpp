#pragma once
// A parsed HTML page and the few ways the web tools read it: tag names, attributes, children
// and text. The tree is the one libxml2's HTML parser builds, on Linux and on Windows alike.

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace ruvo::tools {

// An element, a text or comment node, or the document itself.
using HtmlNode = xmlNode;

// Owns the tree; the text must be UTF-8 (invalid sequences become U+FFFD). Elements nested
// more than 512 deep lose their innermost tags (their text stays), which keeps parsing time
// linear. Character references mean what they mean in a browser: those beyond Unicode, to a
// surrogate or to NUL read U+FFFD, and &#128;–&#159; the Windows-1252 characters pages mean.
class HtmlDocument {
  public:
    // With `drop_code`, script and style elements come out empty: the parser never reads
    // code that only a renderer of text would throw away.
    explicit HtmlDocument(std::string_view html, bool drop_code = false);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The document node: the scope for selecting over the whole page.
    const HtmlNode* document() const;
    // The <html> element (null only for a page the parser could make nothing of).
    const HtmlNode* root() const;

  private:
    xmlDoc* doc_ = nullptr;
};

bool is_element(const HtmlNode* node);
// Text as the page holds it: text nodes and the content of script and style elements.
bool is_text(const HtmlNode* node);

// The first child of an element or the document; null for other nodes. Siblings follow
// through `next`.
const HtmlNode* first_child(const HtmlNode* node);

// Lower-case tag name of an element (also for tags the parser does not know); empty for
// non-elements.
std::string_view tag_name(const HtmlNode* node);

// The attribute's value (names are lower case), or empty when absent.
std::string_view attribute(const HtmlNode* node, std::string_view name);
bool has_attribute(const HtmlNode* node, std::string_view name);

// The content of a text node; empty for other nodes.
std::string_view node_text(const HtmlNode* node);

// All text below the node, concatenated as it stands in the source (comments left out).
std::string text_content(const HtmlNode* node);

// Calls visit(node) for every node below `scope` (not `scope` itself) in document order,
// without recursion, until visit returns false.
template <typename Visit>
void walk_below(const HtmlNode* scope, Visit&& visit) {
    const HtmlNode* n = first_child(scope);
    while (n != nullptr) {
        if (!visit(n)) return;
        if (const HtmlNode* c = first_child(n)) {
            n = c;
            continue;
        }
        while (n != nullptr && n != scope && n->next == nullptr) n = n->parent;
        if (n == nullptr || n == scope) return;
        n = n->next;
    }
}

}  // namespace ruvo::tools
