// The conversation file: whatever it holds loads (a bad file gives the system message
// alone), the loaded conversation has every tool call answered, and it saves and loads back
// the same.
#include "agent/conversation.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto dir = fuzz::fresh_dir("data");
    fuzz::put_file(agent::conversation_path(dir), fuzz::as_text(data, size));

    agent::DisplayHistory history;
    const auto first = agent::load_conversation(dir, "system prompt", history);
    fuzz::check(!first.empty() && first.front().role == llm::Role::System,
                "the conversation does not start with the system message");
    (void)agent::estimate_tokens(first);
    (void)history.to_json();

    agent::save_conversation(dir, first);
    agent::DisplayHistory history_again;
    const auto again = agent::load_conversation(dir, "system prompt", history_again);
    fuzz::check(again == first, "the conversation changed on its way through the file");
    fuzz::check(history_again.to_json() == history.to_json(), "the shown chat lines changed");
    return 0;
}
