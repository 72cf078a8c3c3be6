/*
 * Checks how model servers on this computer are found: a server list is either built in or parsed
 * from text, each server is asked for its models, and the names are sorted into a text chain and a
 * vision chain. The early tests feed the parsing and ranking functions directly. The probe test
 * then runs the whole path against fake HTTP servers and ends with the sentence shown to the user.
 */
#include "llm/local_servers.hpp"

#include <gtest/gtest.h>

#include "fake_http_server.hpp"

namespace ruvo::llm {
namespace {

using ruvo::testing::FakeHttpServer;
using ruvo::testing::ScriptedReply;

TEST(LocalServers, TheUsualOnesAndWrittenLists) {
    const auto& usual = usual_local_servers();
    // The size is asserted, not just expected, because the indexing below would be out of range on
    // a shorter list.
    ASSERT_EQ(usual.size(), 4u);
    EXPECT_EQ(usual[0].base_url(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(usual[1].name, "LM Studio");
    EXPECT_EQ(usual[1].port, 1234);
    EXPECT_EQ(usual[2].port, 8080);
    EXPECT_EQ(usual[3].name, "vLLM");
    EXPECT_EQ(usual[3].port, 8000);

    // Covers blanks around entries, an entry without a name, which takes its host:port text as the
    // name, and an IPv6 address. The brackets of [::1] are dropped from the stored host and put
    // back by base_url().
    auto parsed = parse_local_servers(" Ollama=127.0.0.1:4000 , 127.0.0.2:5000,Six=[::1]:6000 ");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, (std::vector<LocalServer>{{"Ollama", "127.0.0.1", 4000},
                                                 {"127.0.0.2:5000", "127.0.0.2", 5000},
                                                 {"Six", "::1", 6000}}));
    EXPECT_EQ((*parsed)[2].base_url(), "http://[::1]:6000/v1");
    // A blank list is a success with no servers, not an error.
    EXPECT_TRUE(parse_local_servers("  ")->empty());
    // In order: no port, port zero, a port above 65535, trailing letters after the digits, and an
    // empty host.
    for (const char* bad :
         {"Ollama=127.0.0.1", "x=127.0.0.1:0", "x=127.0.0.1:99999", "x=127.0.0.1:12a", ":80"}) {
        auto r = parse_local_servers(bad);
        ASSERT_FALSE(r.ok()) << bad;
        // The error must quote the rejected entry, so that the user can tell which part of a list
        // is wrong.
        EXPECT_NE(r.error().message.find(bad), std::string::npos) << r.error().message;
    }
}

// Preferred names move to the front, and listing order is kept within each group. In the first
// case llama3.1 and qwen2.5 go ahead of phi3 and llava, the embedder is dropped, and llava alone
// forms the vision chain although it also stays in the text chain. Matching ignores case, as
// "Qwen2.5-VL" shows, and a listing with nothing but embedders leaves both chains empty.
TEST(LocalServers, ChainsPreferToolAndVisionNamesAndSkipEmbedders) {
    struct Case {
        std::vector<std::string> models;
        std::vector<std::string> text;
        std::vector<std::string> vision;
    } cases[] = {
        {{"phi3:mini", "nomic-embed-text", "llama3.1:8b", "llava:7b", "qwen2.5:7b-instruct"},
         {"llama3.1:8b", "qwen2.5:7b-instruct", "phi3:mini", "llava:7b"},
         {"llava:7b"}},
        // Nothing says it sees: the text chain stands in.
        {{"mistral:7b", "hermes-3-llama"},
         {"hermes-3-llama", "mistral:7b"},
         {"hermes-3-llama", "mistral:7b"}},
        {{"Qwen2.5-VL-7B-Instruct", "gemma-2-9b"},
         {"Qwen2.5-VL-7B-Instruct", "gemma-2-9b"},
         {"Qwen2.5-VL-7B-Instruct"}},
        {{"bge-m3-embedding"}, {}, {}},
    };
    for (const auto& c : cases) {
        FoundModels f{.models = c.models};
        choose_chains(f);
        EXPECT_EQ(f.text_chain, c.text) << c.models[0];
        EXPECT_EQ(f.vision_chain, c.vision) << c.models[0];
    }
}

TEST(LocalServers, ModelListings) {
    // Two listing shapes are read: "data" entries with an id and "models" entries with a name. An
    // entry without its key, like the {} here, is skipped and does not spoil the rest.
    EXPECT_EQ(model_names_from_listing(R"({"object":"list","data":[{"id":"a"},{"id":"b"},{}]})"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model_names_from_listing(R"({"models":[{"name":"llama3.1:8b"}]})"),
              (std::vector<std::string>{"llama3.1:8b"}));
    // A body that is not JSON, or whose data is not a list, gives no names instead of an error.
    EXPECT_TRUE(model_names_from_listing("<html>").empty());
    EXPECT_TRUE(model_names_from_listing(R"({"data":"x"})").empty());
}

// Servers are asked in order; a closed port, an error, an empty list and a silent server are
// passed over, and the first with chat models wins.
TEST(LocalServers, ProbeTakesTheFirstThatListsChatModels) {
    // The port is borrowed from a server that lives only inside the block, so nothing should be
    // listening on it by the time the probe runs.
    int closed_port;
    {
        FakeHttpServer gone;
        closed_port = gone.port();
    }
    FakeHttpServer failing;
    failing.set_responder([](const auto&) { return ScriptedReply{.status = 404, .body = "no"}; });
    FakeHttpServer only_embeddings;
    only_embeddings.set_responder([](const auto&) {
        return ScriptedReply{.body = R"({"data":[{"id":"nomic-embed-text"}]})"};
    });
    // The delay of 1500 ms is beyond the total limit of 500 ms given below. The list itself is a
    // good one, so a probe that ignored the limit would pick "Slow" ahead of "Good".
    FakeHttpServer slow;
    slow.set_responder([](const auto&) {
        return ScriptedReply{.body = R"({"data":[{"id":"late"}]})",
                             .delay = std::chrono::milliseconds(1500)};
    });
    FakeHttpServer good;
    good.set_responder([](const auto&) {
        return ScriptedReply{.body = R"({"data":[{"id":"phi3"},{"id":"qwen3:8b"}]})"};
    });
    // Also a valid answer, so only its place in the list keeps it from being chosen.
    FakeHttpServer later;
    later.set_responder(
        [](const auto&) { return ScriptedReply{.body = R"({"data":[{"id":"x"}]})"}; });

    const std::vector<LocalServer> servers = {{"Closed", "127.0.0.1", closed_port},
                                              {"Failing", "127.0.0.1", failing.port()},
                                              {"Embeddings", "127.0.0.1", only_embeddings.port()},
                                              {"Slow", "127.0.0.1", slow.port()},
                                              {"Good", "127.0.0.1", good.port()},
                                              {"Later", "127.0.0.1", later.port()}};
    auto found =
        probe_local_servers(servers, ProbeTimeouts{.connect = std::chrono::milliseconds(300),
                                                   .total = std::chrono::milliseconds(500)});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->server.name, "Good");
    // The models stay in the order the server listed them; only the chain puts qwen3:8b ahead of
    // phi3.
    EXPECT_EQ(found->models, (std::vector<std::string>{"phi3", "qwen3:8b"}));
    EXPECT_EQ(found->text_chain, (std::vector<std::string>{"qwen3:8b", "phi3"}));
    EXPECT_EQ(good.requests().at(0).method, "GET");
    EXPECT_EQ(good.requests().at(0).path, "/v1/models");
    // No request at all may arrive here: asking stops at the first match, and servers are not
    // queried in parallel.
    EXPECT_TRUE(later.requests().empty());

    // No model here is known to see images, so the vision chain equals the text chain and the
    // sentence has no part about images. A different vision chain, set just below, adds that part.
    EXPECT_EQ(found_models_message(*found),
              "🐾 No key needed: I found Good running on this computer (http://127.0.0.1:" +
                  std::to_string(good.port()) + "/v1) and will think with qwen3:8b, then phi3.");
    found->vision_chain = {"llava"};
    EXPECT_TRUE(found_models_message(*found).ends_with(" and look at images with llava."));

    // Finding nothing is an empty optional, whether each server failed or there was none to ask.
    EXPECT_FALSE(probe_local_servers({{"Closed", "127.0.0.1", closed_port}}).has_value());
    EXPECT_FALSE(probe_local_servers({}).has_value());
}

}  // namespace
}  // namespace ruvo::llm
