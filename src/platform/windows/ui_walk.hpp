#pragma once
// The walk through a window's accessibility tree that both of Windows' interfaces share (UI
// Automation's control view and MSAA's objects): depth first in tree order, as deep as asked,
// and never more than a bounded number of elements, so that a huge list cannot stall the agent.

#include <memory>
#include <optional>
#include <vector>

#include "platform/accessibility.hpp"

namespace ruvo::platform::win {

// One element of the tree as the interface behind it shows it.
class UiNode {
  public:
    virtual ~UiNode() = default;
    // What the element is; the walk sets its depth.
    virtual UiElement describe() = 0;
    // Its children in order, at most `limit` of them.
    virtual std::vector<std::unique_ptr<UiNode>> children(int limit) = 0;
};

inline constexpr int kMaxVisited = 10'000;
// How much of a field's contents is read back.
inline constexpr int kValueChars = 4'000;

struct UiWalk {
    std::vector<UiElement> elements;
    std::optional<UiElement> focused;  // the first element with the keyboard focus
};

// The descendants of `root` down to `max_depth` (its children are depth 1).
UiWalk walk_tree(UiNode& root, int max_depth, int max_visited = kMaxVisited);

}  // namespace ruvo::platform::win
