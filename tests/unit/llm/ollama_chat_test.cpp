// Ollama's own chat endpoint: the request written its way, its line-per-object replies read in
// any cut, and the choice of a larger window against the memory the machine has.

#include "llm/ollama_chat.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

TEST(OllamaChatBody, TheConversationAndToolsAreWrittenTheNativeWay) {
    const Json completions = Json::parse(R"({
      "model": "qwen2.5:7b", "max_tokens": 900, "stream": true, "temperature": 0.3,
      "stream_options": {"include_usage": true}, "tool_choice": "auto",
      "tools": [{"type": "function", "function": {"name": "read_file", "parameters": {}}}],
      "messages": [
        {"role": "system", "content": "You are RUVO."},
        {"role": "user", "content": [
          {"type": "text", "text": "What is on this picture?"},
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0K"}},
          {"type": "text", "text": "Be brief."}]},
        {"role": "assistant", "content": null, "tool_calls": [
          {"id": "c1", "type": "function",
           "function": {"name": "read_file", "arguments": "{\"path\":\"/tmp/a b.txt\"}"}},
          {"id": "c2", "type": "function", "function": {"name": "list_dir", "arguments": "not json"}}]},
        {"role": "tool", "tool_call_id": "c1", "content": "hello"},
        {"role": "tool", "tool_call_id": "c2", "name": "list_dir", "content": "a b.txt"}]})");
    const Json body = ollama_chat_body(completions, 16384);

    EXPECT_EQ(body["model"], "qwen2.5:7b");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["options"],
              Json::parse(R"({"num_ctx":16384,"num_predict":900,"temperature":0.3})"));
    EXPECT_EQ(body["tools"], completions["tools"]);
    EXPECT_FALSE(body.contains("tool_choice"));
    EXPECT_FALSE(body.contains("stream_options"));
    EXPECT_FALSE(body.contains("max_tokens"));

    const Json& m = body["messages"];
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], Json::parse(R"({"role":"system","content":"You are RUVO."})"));
    // Text parts become one text, images go beside it as bare Base64.
    EXPECT_EQ(m[1]["content"], "What is on this picture?\nBe brief.");
    EXPECT_EQ(m[1]["images"], Json::parse(R"(["iVBORw0K"])"));
    // Arguments as objects; text that is not an object becomes an empty one.
    EXPECT_EQ(m[2]["content"], "");
    EXPECT_EQ(m[2]["tool_calls"], Json::parse(R"([
        {"function":{"name":"read_file","arguments":{"path":"/tmp/a b.txt"}}},
        {"function":{"name":"list_dir","arguments":{}}}])"));
    // Each result names its tool, from its call when it does not say.
    EXPECT_EQ(m[3]["tool_name"], "read_file");
    EXPECT_EQ(m[4]["tool_name"], "list_dir");
    EXPECT_FALSE(m[3].contains("tool_call_id"));
}

// A streamed reply: text in two pieces, a call, the counts on the last line.
constexpr const char* kStream =
    R"({"model":"qwen2.5:7b","message":{"role":"assistant","content":"Let me "},"done":false})"
    "\n"
    R"({"model":"qwen2.5:7b","message":{"role":"assistant","content":"look."},"done":false})"
    "\n"
    R"({"model":"qwen2.5:7b","message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"/tmp/ü.txt"}}}]},"done":false})"
    "\n"
    R"({"model":"qwen2.5:7b","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","prompt_eval_count":5120,"eval_count":31})"
    "\n";

TEST(OllamaReplyReader, AStreamReadInAnyCutGivesTheSameReply) {
    const std::string stream = kStream;
    for (std::size_t cut : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        std::string shown;
        OllamaReplyReader reader([&](std::string_view piece) { shown += piece; });
        for (std::size_t at = 0; at < stream.size(); at += cut) reader.feed(stream.substr(at, cut));
        auto reply = reader.finish("asked-model");
        ASSERT_TRUE(reply) << reply.error().full();
        EXPECT_EQ(shown, "Let me look.") << "cut " << cut;
        EXPECT_EQ(reply->content, "Let me look.");
        EXPECT_EQ(reply->model, "qwen2.5:7b");
        ASSERT_EQ(reply->tool_calls.size(), 1u);
        EXPECT_EQ(reply->tool_calls[0].function.name, "read_file");
        EXPECT_EQ(Json::parse(reply->tool_calls[0].function.arguments),
                  Json::parse(R"({"path":"/tmp/ü.txt"})"));
        EXPECT_FALSE(reply->tool_calls[0].id.empty()) << "a call needs an id for its result";
        ASSERT_TRUE(reply->usage);
        EXPECT_EQ(reply->usage->prompt_tokens, 5120u);
        EXPECT_EQ(reply->usage->completion_tokens, 31u);
    }
}

TEST(OllamaReplyReader, FailuresAreErrorsNotReplies) {
    const struct {
        const char* body;
        const char* says;
    } cases[] = {
        {R"j({"error":"model requires more system memory (9.1 GiB) than is available (4.0 GiB)"})j",
         "more system memory"},
        // The connection ended before the last line.
        {R"({"model":"m","message":{"role":"assistant","content":"Half"},"done":false})"
         "\n",
         "ended before"},
        {"", "empty reply"},
        {"<html>502 Bad Gateway</html>\n", "not JSON"},
    };
    for (const auto& c : cases) {
        OllamaReplyReader reader;
        reader.feed(c.body);
        auto reply = reader.finish("m");
        ASSERT_FALSE(reply) << c.body;
        EXPECT_NE(reply.error().full().find(c.says), std::string::npos) << reply.error().full();
    }
}

TEST(OllamaReplyReader, AReplySentWholeIsReadToo) {
    OllamaReplyReader reader;
    reader.feed(
        R"({"model":"m","message":{"role":"assistant","content":"4."},"done":true,"prompt_eval_count":12,"eval_count":2})");
    auto reply = reader.finish("m");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content, "4.");
    EXPECT_TRUE(reply->tool_calls.empty());
}

TEST(OllamaWindowWish, ALargerWindowOnlyWhenTheModelAndTheMemoryAllowIt) {
    constexpr std::uint64_t GiB = 1ull << 30;
    const ContextWindow described{.tokens = 4096,
                                  .source = "Ollama /api/ps",
                                  .trained_tokens = 32768,
                                  .kv_bytes_per_token = 128 * 1024};
    ContextWindow short_trained = described;
    short_trained.trained_tokens = 4096;
    ContextWindow undescribed = described;
    undescribed.kv_bytes_per_token = 0;
    undescribed.trained_tokens = 0;
    const struct {
        std::size_t needed;
        ContextWindow window;
        std::optional<std::uint64_t> free;
        std::optional<std::size_t> wish;
    } cases[] = {
        {3000, described, 16 * GiB, std::nullopt},  // it fits already
        {5000, described, 16 * GiB, 8192},          // never less than 8,192
        {9000, described, 16 * GiB, 16384},         // the next power of two
        {60000, described, 16 * GiB, 32768},        // no more than it was trained for
        {9000, short_trained, 16 * GiB, std::nullopt},
        // 12,288 more tokens of 128 KiB: 1.5 GiB, half of 3 GiB.
        {9000, described, 3 * GiB, 16384},
        {9000, described, 3 * GiB - 1, std::nullopt},
        {9000, described, std::nullopt, std::nullopt},  // the system does not say
        // Not described: a cautious 512 KiB a token, 6 GiB for 12,288 more.
        {9000, undescribed, 12 * GiB, 16384},
        {9000, undescribed, 11 * GiB, std::nullopt},
    };
    for (const auto& c : cases) {
        const WindowWish wish = ollama_window_wish(c.needed, c.window, {.available_bytes = c.free});
        EXPECT_EQ(wish.tokens, c.wish)
            << c.needed << " tokens, " << (c.free ? *c.free >> 20 : 0) << " MiB free";
        if (!wish.tokens) {
            EXPECT_FALSE(wish.reason.empty());
        }
    }
}

TEST(OllamaShowCache, TheCacheOfATokenComesFromTheModelsArchitecture) {
    // Grouped-query attention with the head width given, and a model that gives only the
    // embedding width (shared out among its heads, every head its own key-value head).
    const auto gqa = window_from_ollama_show(R"({"model_info":{
        "general.architecture":"qwen2","qwen2.block_count":28,"qwen2.context_length":32768,
        "qwen2.attention.head_count":28,"qwen2.attention.head_count_kv":4,
        "qwen2.attention.key_length":128,"qwen2.attention.value_length":128,
        "qwen2.embedding_length":3584}})");
    EXPECT_EQ(gqa.kv_bytes_per_token, 28u * 4 * 256 * 2);
    EXPECT_EQ(gqa.trained, 32768u);
    const auto plain = window_from_ollama_show(R"({"model_info":{
        "general.architecture":"llama","llama.block_count":22,"llama.embedding_length":2048,
        "llama.attention.head_count":32}})");
    EXPECT_EQ(plain.kv_bytes_per_token, 22u * 32 * (64 + 64) * 2);
    EXPECT_EQ(
        window_from_ollama_show(R"({"model_info":{"llama.block_count":22}})").kv_bytes_per_token,
        0u);
}

}  // namespace
}  // namespace ruvo::llm
