// Tool calls written into an answer text: any text gives calls or stays an answer; calls
// name only known tools and carry a JSON object as their arguments.
#include "fuzz_support.hpp"
#include "llm/text_tool_calls.hpp"
#include "util/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static const std::set<std::string> known = {"read_file", "write_file", "list_dir", "wait"};
    int n = 0;
    auto calls = llm::tool_calls_from_text(fuzz::as_text(data, size), known,
                                           [&] { return "call_" + std::to_string(n++); });
    if (!calls) return 0;
    fuzz::check(!calls->empty(), "an empty list of calls");
    for (const auto& c : *calls) {
        fuzz::check(known.contains(c.function.name), "a call to an unknown tool", c.function.name);
        const auto args = util::Json::parse(c.function.arguments, nullptr, false);
        fuzz::check(args.is_object(), "arguments that are not a JSON object", c.function.arguments);
    }
    return 0;
}
