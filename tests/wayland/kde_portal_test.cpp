// The real program, headless, on KDE's desktop (kwin with KDE's own portal, PipeWire and
// WirePlumber): the user answers KDE's screen-sharing and remote-control dialogs, after which
// the agent sees the screen and its pointer and keys reach a Wayland window; a refusal is an
// error that says so.

#include <filesystem>
#include <regex>

#include "bridge_session.hpp"
#include "portal_peers.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using namespace platform::portal_peers;
using util::Json;
namespace fs = std::filesystem;

class KdePortal : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        if (compositor() != "kwin") GTEST_SKIP() << "runs on kwin";
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        std::map<std::string, std::string> env;
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DISPLAY", "XAUTHORITY"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        const std::size_t before = model_.chat_requests().size();
        const std::string final = "Done " + std::to_string(++turns_) + ".";
        model_.push_tool_calls(calls);
        model_.push_text(final, "fake-model");
        ok_json("ruvo_send_message", Json{{"text", "go"}}.dump());
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            const Json history = ok_json("ruvo_get_history");
            if (!history.empty() && history.back()["content"] == final &&
                ok_json("ruvo_get_status")["busy"] == false)
                break;
            std::this_thread::sleep_for(50ms);
        }
        std::vector<std::string> results;
        const auto sent = model_.chat_requests();
        if (sent.size() < before + 2) {
            ADD_FAILURE() << "the turn did not finish: " << proc_->err();
            return results;
        }
        const Json answered = sent[before + 1].json();
        for (const auto& m : answered["messages"]) {
            if (m["role"] == "user") results.clear();
            if (m["role"] == "tool") results.push_back(m["content"].get<std::string>());
        }
        return results;
    }

    int turns_ = 0;
};

TEST_F(KdePortal, Explore) {
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    auto user = answer_dialog({"--dump", "--timeout", "8", "Allow"});
    auto t0 = std::chrono::steady_clock::now();
    const auto results = turn({{"move_mouse", R"({"x":640,"y":400})"},
                               {"click", R"({"button":"right"})"},
                               {"move_mouse", R"({"x":200,"y":15})"},
                               {"click", "{}"},
                               {"type_text", R"({"text":"from the model"})"}});
    for (auto& r : results) std::cerr << "RESULT " << r << "\n";
    std::cerr << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() << " ms\n";
    while (auto line = probe->line_starting("", 3s)) std::cerr << "PROBE " << *line << "\n";
    std::cerr << "DIALOG " << user->exit_code().value_or(-1) << "\n";
    const auto shot = turn({{"capture_screen", "{}"}});
    for (auto& r : shot) std::cerr << "RESULT " << r << "\n";
}

}  // namespace
}  // namespace ruvo
