#pragma once
// A parsed HTML document and a small CSS selector matcher over it: type, universal, class,
// id and attribute selectors, compounds of them, descendant (" ") and child (">")
// combinators, and comma lists. Enough for picking results out of search pages.

#include <gumbo.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruvo::tools {

class ParseArena;

// Owns the tree gumbo builds; the text must be UTF-8. Elements nested more than 512 deep
// lose their innermost tags (their text stays), which keeps parsing time linear.
class HtmlDocument {
  public:
    // With `drop_code`, script and style elements come out empty: the parser never reads
    // code that only a renderer of text would throw away.
    explicit HtmlDocument(std::string_view html, bool drop_code = false);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The document node: the scope for selecting over the whole page.
    const GumboNode* document() const;
    // The <html> element.
    const GumboNode* root() const;

  private:
    std::string source_;  // the tree points into it (original tag texts)
    std::unique_ptr<ParseArena> arena_;
    GumboOutput* output_ = nullptr;
};

class Selector {
  public:
    // A syntax error (or a feature this matcher lacks, such as pseudo-classes) is an error.
    static util::Result<Selector> parse(std::string_view text);

    bool matches(const GumboNode* node) const;

    struct Attr {
        enum class Op { Exists, Equals, Word, Prefix, Suffix, Contains };
        std::string name;
        Op op = Op::Exists;
        std::string value;
    };
    struct Compound {
        std::string tag;  // empty: any element
        std::vector<std::string> classes;
        std::vector<std::string> ids;
        std::vector<Attr> attrs;
        bool child_of_next = false;  // joined to the compound on its left by ">"
    };
    // Compounds left to right.
    using Complex = std::vector<Compound>;

  private:
    std::vector<Complex> alternatives_;
};

// Matching elements below `scope` (not `scope` itself) in document order, at most `limit`.
std::vector<const GumboNode*> select_all(
    const GumboNode* scope, const Selector& selector,
    std::size_t limit = std::numeric_limits<std::size_t>::max());
const GumboNode* select_first(const GumboNode* scope, const Selector& selector);

// Lower-case tag name of an element (also for tags gumbo does not know); empty for non-elements.
std::string tag_name(const GumboNode* node);

// The attribute's value, or empty when absent.
std::string_view attribute(const GumboNode* node, const char* name);
bool has_attribute(const GumboNode* node, const char* name);

// All text below the node, concatenated as it stands in the source (comments left out).
std::string text_content(const GumboNode* node);

// Child nodes of an element, template or document node; empty for text nodes.
const GumboVector* child_nodes(const GumboNode* node);

}  // namespace ruvo::tools
