#include "platform/windows/ui_walk.hpp"

namespace ruvo::platform::win {
namespace {

void walk(UiNode& parent, int depth, int max_depth, int max_visited, UiWalk& out, int& visited) {
    if (depth > max_depth) return;
    for (auto& child : parent.children(max_visited - visited)) {
        if (visited >= max_visited) return;
        ++visited;
        UiElement e = child->describe();
        e.depth = depth;
        if (e.states.focused && !out.focused) out.focused = e;
        out.elements.push_back(std::move(e));
        walk(*child, depth + 1, max_depth, max_visited, out, visited);
    }
}

}  // namespace

UiWalk walk_tree(UiNode& root, int max_depth, int max_visited) {
    UiWalk out;
    int visited = 0;
    walk(root, 1, max_depth, max_visited, out, visited);
    return out;
}

}  // namespace ruvo::platform::win
