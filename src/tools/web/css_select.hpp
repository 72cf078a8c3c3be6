#pragma once
// A small CSS selector matcher over a parsed HTML document: type, universal, class,
// id and attribute selectors, compounds of them, descendant (" ") and child (">")
// combinators, and comma lists. Enough for picking results out of search pages.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web/html_document.hpp"
#include "util/result.hpp"

namespace ruvo::tools {

class Selector {
  public:
    // A syntax error (or a feature this matcher lacks, such as pseudo-classes) is an error.
    static util::Result<Selector> parse(std::string_view text);

    bool matches(const HtmlNode* node) const;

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
std::vector<const HtmlNode*> select_all(
    const HtmlNode* scope, const Selector& selector,
    std::size_t limit = std::numeric_limits<std::size_t>::max());
const HtmlNode* select_first(const HtmlNode* scope, const Selector& selector);

}  // namespace ruvo::tools
