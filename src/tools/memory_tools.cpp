/*
 * Registers the memory tools as plain pairs of name and handler, which answer with text alone.
 * Both handlers share one store, check their required strings first and return the argument's
 * error before the store is used.
 */
#include "tools/memory_tools.hpp"

#include "tools/args.hpp"

namespace ruvo::tools {
namespace {

// Only the lowest 8 bits of a non-negative whole number count (300 gives 44, which the
// store then clamps to 10); anything else gives the default.
std::uint8_t importance_arg(const Json& args) {
    auto v = util::json_uint(args, "importance");
    // The default is used when no number was read, as for -3 or the text "7"; a given 0 is kept.
    return v ? static_cast<std::uint8_t>(*v & 0xFF) : memory::kDefaultImportance;
}

std::vector<std::string> tags_arg(const Json& args) {
    std::vector<std::string> tags;
    auto it = args.find("tags");
    // A missing or mistyped list means no tags, not an error.
    if (it == args.end() || !it->is_array()) return tags;
    for (const auto& t : *it) {
        if (t.is_string()) tags.push_back(t.get<std::string>());
    }
    return tags;
}

}  // namespace

// The captured shared pointers keep the store alive for as long as the handlers exist.
void register_memory_tools(ToolRegistry& registry, std::shared_ptr<memory::MemoryStore> store) {
    registry.add("remember", [store](const Json& args, const CallEnv&) -> ToolResult {
        auto title = arg_str(args, "title");
        if (!title) return title.error();
        auto content = arg_str(args, "content");
        if (!content) return content.error();
        std::string kind = opt_str(args, "kind").value_or("fact");
        auto stored = store->add(kind, *title, *content, tags_arg(args), importance_arg(args));
        return "Remembered (" + stored.kind + "): " + stored.title;
    });

    registry.add("recall", [store](const Json& args, const CallEnv&) -> ToolResult {
        auto query = arg_str(args, "query");
        if (!query) return query.error();
        auto found = store->search(*query, memory::kRecallToolLimit);
        // No hits is a normal answer and not an error, so the model reads a sentence instead of a
        // blank.
        if (found.empty()) return std::string("(no relevant memories yet)");
        return memory::format_memory_lines(found);
    });
}

}  // namespace ruvo::tools
