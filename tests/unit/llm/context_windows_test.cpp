// Reading a model's window from each kind of server's reply, and from refusals.

#include "llm/context_windows.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

TEST(ContextWindows, EachServerKindSaysItsWindowInItsOwnPlace) {
    // vLLM: max_model_len per model in /v1/models.
    const std::string vllm =
        R"({"data":[{"id":"other","max_model_len":32768},{"id":"m","max_model_len":4096}]})";
    EXPECT_EQ(window_from_model_list(vllm, "m"), 4096u);
    EXPECT_EQ(window_from_model_list(R"({"data":[{"id":"m"}]})", "m"), std::nullopt);

    // LM Studio: a loaded model's window is what it was loaded with, not its maximum.
    EXPECT_EQ(
        window_from_lm_studio(
            R"({"data":[{"id":"m","max_context_length":131072,"loaded_context_length":8192}]})",
            "m"),
        8192u);
    EXPECT_EQ(window_from_lm_studio(R"({"data":[{"id":"m","max_context_length":131072}]})", "m"),
              131072u);
    EXPECT_EQ(window_from_lm_studio(R"({"data":[{"id":"x","max_context_length":9}]})", "m"),
              std::nullopt);

    // llama.cpp's server: n_ctx in the default generation settings, or at the top.
    EXPECT_EQ(window_from_llama_props(R"({"default_generation_settings":{"n_ctx":4096}})"), 4096u);
    EXPECT_EQ(window_from_llama_props(R"({"n_ctx":2048})"), 2048u);
    EXPECT_EQ(window_from_llama_props("not json"), std::nullopt);

    // Ollama: the loaded model in /api/ps (a bare name means its "latest" tag); /api/show
    // for a num_ctx in its parameters and what it was trained for.
    const std::string ps =
        R"({"models":[{"name":"qwen2.5:7b","model":"qwen2.5:7b","context_length":4096},)"
        R"({"name":"llama3.2:latest","model":"llama3.2:latest","context_length":16384}]})";
    EXPECT_EQ(window_from_ollama_ps(ps, "qwen2.5:7b"), 4096u);
    EXPECT_EQ(window_from_ollama_ps(ps, "llama3.2"), 16384u);
    EXPECT_EQ(window_from_ollama_ps(ps, "phi3"), std::nullopt);
    const auto show = window_from_ollama_show(
        R"({"parameters":"stop \"<|im_end|>\"\nnum_ctx                        8192",)"
        R"("model_info":{"general.architecture":"qwen2","qwen2.context_length":32768}})");
    EXPECT_EQ(show.configured, 8192u);
    EXPECT_EQ(show.trained, 32768u);
    const auto bare = window_from_ollama_show(R"({"model_info":{}})");
    EXPECT_EQ(bare.configured, std::nullopt);
    EXPECT_EQ(bare.trained, std::nullopt);
}

TEST(ContextWindows, RefusalsOfTheCommonServersNameTheWindow) {
    struct Case {
        const char* server;
        std::string body;
        std::optional<std::size_t> window;
    };
    const std::vector<Case> cases = {
        {"vLLM / OpenAI",
         R"({"object":"error","message":"This model's maximum context length is 4096 tokens. )"
         R"(However, you requested 9000 tokens (8000 in the messages, 1000 in the completion)."})",
         4096},
        {"llama.cpp",
         R"({"error":{"code":400,"message":"the request exceeds the available context size",)"
         R"("type":"exceed_context_size_error","n_prompt_tokens":5120,"n_ctx":2048}})",
         2048},
        {"a llama.cpp binding",
         R"({"error":{"message":"Requested tokens (5000) exceed context window of 4096"}})", 4096},
        {"LM Studio",
         R"({"error":"Trying to keep the first 6000 tokens when context the overflows. However, )"
         R"(the model is loaded with context length of 4096"})",
         4096},
        {"llama.cpp, newer wording",
         R"({"error":{"code":400,"message":"request (4211 tokens) exceeds the available context size (4096 tokens), try increasing it"}})",
         4096},
        {"an unrelated refusal", R"({"error":{"message":"model not found"}})", std::nullopt},
        {"a number that is not a window", R"({"error":"invalid temperature 2"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(window_from_refusal(c.body), c.window);
    }
}

}  // namespace
}  // namespace ruvo::llm
