#include "tools/memory/memory_tools.hpp"

#include "tools/args.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "tools/taint.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Only the lowest 8 bits of a non-negative whole number count (300 gives 44, which the
// store then clamps to 10); anything else gives the default.
std::uint8_t importance_arg(const Json& args) {
    auto v = util::json_uint(args, "importance");
    // The test is whether a number was found, not how large it is, so 0 is passed on to the store
    // and not replaced by the default. 256 also arrives as 0, since its lowest 8 bits are clear.
    return v ? static_cast<std::uint8_t>(*v & 0xFF) : memory::kDefaultImportance;
}

// Tags are optional and never make a call fail: a missing or non-array value gives no tags, and
// entries that are not strings are dropped, so ["a", 3, "b"] gives "a" and "b".
std::vector<std::string> tags_arg(const Json& args) {
    std::vector<std::string> tags;
    auto it = args.find("tags");
    if (it == args.end() || !it->is_array()) return tags;
    for (const auto& t : *it) {
        if (t.is_string()) tags.push_back(t.get<std::string>());
    }
    return tags;
}

}  // namespace

void register_memory_tools(ToolRegistry& registry, std::shared_ptr<memory::MemoryStore> store) {
    registry.add({
        .name = "remember",
        .position = 140,
        .description = "Save something durable to your long-term memory so you get better over "
                       "time: a fact, a user "
                       "preference, or a reusable skill/playbook. importance is 1-10.",
        .parameters =
            schema::object({{"kind", schema::one_of({"fact", "preference", "skill", "episode"})},
                            {"title", schema::of("string")},
                            {"content", schema::of("string")},
                            {"tags", schema::string_array()},
                            {"importance", schema::bounded(1, 10)}},
                           {"kind", "title", "content"}),
        .handler = [store](const Json& args, const CallEnv& env) -> ToolResult {
            auto title = arg_str(args, "title");
            if (!title) return title.error();
            auto content = arg_str(args, "content");
            if (!content) return content.error();
            std::string kind = opt_str(args, "kind").value_or("fact");
            // A note saved after outside content came in keeps the mark of where it came from.
            std::string source =
                env.taint != nullptr && env.taint->tainted() ? env.taint->source() : "";
            auto stored = store->add(kind, *title, *content, tags_arg(args), importance_arg(args),
                                     std::move(source));
            return "Remembered (" + stored.kind + "): " + stored.title;
        },
        .status = says("making a mental note..."),
        .describe = says_arg("Memorizing: ", "title", 70),
        .effect = [](const Json& args) -> std::optional<CallEffect> {
            return CallEffect{CallEffect::Kind::Keeps,
                              "remember: " + phrase_str(args, "title") + ": " +
                                  util::take_chars(phrase_str(args, "content"), 400),
                              "saves a memory for later tasks"};
        },
    });
    registry.add({
        .name = "recall",
        .position = 130,
        .description =
            "Search your long-term memory for anything relevant to a query (past facts, user "
            "preferences, "
            "learned skills). Do this at the START of a task to reuse what you've learned.",
        .parameters = schema::object({{"query", schema::of("string")}}, {"query"}),
        .handler = with_string_arg("query",
                                   [store](const std::string& query, const CallEnv&) -> ToolResult {
                                       auto found = store->search(query, memory::kRecallToolLimit);
                                       if (found.empty())
                                           return ToolOutput("(no relevant memories yet)", 0);
                                       return ToolOutput(memory::format_memory_lines(found),
                                                         found.size());
                                   }),
        .status = says("remembering what I know..."),
        .describe = says_arg("Recalling memories about ", "query", 60, true),
        .summarize = [](const ToolOutput& out) -> std::string {
            if (out.count.value_or(0) == 0) return "No relevant memories yet";
            return "Recalled " + std::to_string(*out.count) + " memorie(s)";
        },
    });
}

}  // namespace ruvo::tools
