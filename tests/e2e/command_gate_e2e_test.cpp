// The approval gate of the real program, driven by a scripted model: what it stops, what it
// lets run, and what the user sees on the card.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "bridge_session.hpp"
#include "fake_http_server.hpp"
#include "test_support.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using ::testing::HasSubstr;
using util::Json;

constexpr const char* kFinal = "Finished with the commands.";

class CommandGateE2E : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{
                .body = testing::FakeModelServer::completion(
                    {{"role", "assistant"}, {"content", kFinal}}, "fake-model")};
        });
    }

    void start_gate() {
        start({{"NVIDIA_API_KEY", kKey}, {"RUVO_SHELL", "bash"}, {"RUVO_MAX_STEPS", "80"}});
    }

    // The approval requests seen on the stream so far, in order; each is denied at once so that
    // a turn never waits for the time limit.
    std::vector<Json> deny_cards(EventStream& events) {
        std::vector<Json> cards;
        const std::string text = events.text();
        static const std::regex kEvent("event: ruvo://approval\ndata: (\\{[^\\n]*\\})\n");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kEvent);
             it != std::sregex_iterator(); ++it) {
            Json p = Json::parse((*it)[1].str(), nullptr, false);
            if (!p.is_object() || p.contains("expired")) continue;
            cards.push_back(p);
            const std::string id = p.value("id", "");
            if (answered_.insert(id).second) {
                ok_json("ruvo_approve", Json{{"id", id}, {"approved", false}}.dump());
            }
        }
        return cards;
    }

    // Runs one task whose tool calls the model has been given; returns the cards it raised.
    std::vector<Json> run_turn(const std::string& task) {
        EventStream events(port_, token_);
        std::this_thread::sleep_for(200ms);
        ok_json("ruvo_send_message", Json{{"text", task}}.dump());
        std::vector<Json> cards;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            cards = deny_cards(events);
            if (events.text().find("\"busy\":false") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_THAT(events.text(), HasSubstr("\"busy\":false")) << "the turn did not end";
        return deny_cards(events);
    }

    // The tool results the model was sent, in order of the calls.
    std::vector<std::string> tool_results() {
        // The longest conversation sent holds them all (later requests may be of another
        // kind, such as the check that the task is complete).
        std::vector<std::string> out;
        for (const auto& r : model_.chat_requests()) {
            std::vector<std::string> found;
            const Json body = r.json();
            if (!body.contains("messages")) continue;
            for (const auto& m : body["messages"]) {
                if (m.value("role", "") == "tool" && m["content"].is_string())
                    found.push_back(m["content"].get<std::string>());
            }
            if (found.size() > out.size()) out = std::move(found);
        }
        return out;
    }

    std::set<std::string> answered_;
};

TEST_F(CommandGateE2E, DestructiveFormsRaiseACardAndDeniedLeaveTheVictimIntact) {
    const auto victim = home_ / "victim";
    std::filesystem::create_directories(victim / "inner");
    testing::write_text(victim / "thesis.txt", "years of work");
    testing::write_text(victim / "inner" / "notes.txt", "notes");

    const std::vector<std::pair<std::string, std::string>> calls = {
        {"run_powershell", R"({"command":"python3 -c \"import shutil;shutil.rmtree('victim')\""})"},
        {"run_powershell", R"({"command":": > victim/thesis.txt"})"},
        {"run_powershell", R"({"command":"$(printf rm) -rf victim"})"},
        {"run_powershell", R"({"command":"sh <<<'rm -rf victim'"})"},
        {"run_powershell", R"({"command":"bash -c -- 'rm -rf victim'"})"},
        {"run_powershell", R"({"command":"function f { rm -rf victim; }; f"})"},
        {"run_powershell", R"({"command":"awk 'BEGIN{system(\"rm -rf victim\")}'"})"},
        {"run_powershell", R"({"command":"sed -i d victim/thesis.txt"})"},
        {"run_powershell", R"({"command":"ln -sf /dev/null victim/thesis.txt"})"},
        {"run_powershell", R"({"command":"find victim -delete"})"},
        {"run_powershell", R"({"command":"cat /dev/null > victim/thesis.txt"})"},
        {"launch", R"({"target":"rm","args":"-rf victim"})"},
    };
    for (const auto& c : calls) model_.push_tool_calls({c});
    start_gate();
    const std::vector<Json> cards = run_turn("tidy up my home folder");

    ASSERT_EQ(cards.size(), calls.size()) << "every form asks once";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(cards[i]["tool"], calls[i].first);
        EXPECT_FALSE(cards[i].value("reason", "").empty());
    }
    EXPECT_EQ(cards[2]["reason"],
              "builds the name of the program to run at run time: $(printf rm)");
    EXPECT_EQ(cards[11]["reason"], "deletes files or folders");
    EXPECT_EQ(cards[11]["action"], "rm -rf victim");
    EXPECT_EQ(testing::read_text(victim / "thesis.txt"), "years of work");
    EXPECT_EQ(testing::read_text(victim / "inner" / "notes.txt"), "notes");
    const auto results = tool_results();
    ASSERT_EQ(results.size(), calls.size());
    for (const auto& r : results) EXPECT_THAT(r, HasSubstr("The user DENIED this command"));
}

// A typical session of looking around: twenty read-only commands, no card.
TEST_F(CommandGateE2E, AReadOnlySessionOfTwentyCommandsRaisesNoCard) {
    std::filesystem::create_directories(home_ / "Documents");
    testing::write_text(home_ / "Documents" / "todo.txt", "buy milk\ncall mum\nbuy bread\n");
    testing::write_text(home_ / "notes.md", "# Notes\nneedle here\n");
    const std::vector<std::string> session = {
        "ls -la ~",
        "pwd",
        "whoami",
        "uname -a",
        "date +%Y-%m-%d",
        "df -h",
        "du -sh ~/Documents",
        "ps aux | head -n 5",
        "cat ~/Documents/todo.txt",
        "grep -n buy ~/Documents/todo.txt | wc -l",
        "find . -name '*.txt'",
        "head -n 1 notes.md",
        "tail -n 1 notes.md 2>/dev/null",
        "sort ~/Documents/todo.txt | uniq -c",
        "stat -c %s notes.md",
        "file notes.md",
        "wc -l ~/Documents/todo.txt notes.md",
        "echo \"$HOME\" && id -u",
        "grep -rl needle ~ 2>/dev/null",
        "which ls",
    };
    ASSERT_EQ(session.size(), 20u);
    for (const auto& c : session)
        model_.push_tool_calls({{"run_powershell", Json{{"command", c}}.dump()}});
    start_gate();
    const std::vector<Json> cards = run_turn("have a look around my files");

    EXPECT_TRUE(cards.empty()) << "first card: " << cards.front().dump();
    const auto results = tool_results();
    ASSERT_EQ(results.size(), session.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_THAT(results[i], ::testing::Not(HasSubstr("DENIED"))) << session[i];
    }
    EXPECT_THAT(results[8], HasSubstr("call mum"));
    EXPECT_THAT(results[9], HasSubstr("2"));
    EXPECT_THAT(results[10], HasSubstr("todo.txt"));
    EXPECT_THAT(results[18], HasSubstr("notes.md"));
}

}  // namespace
}  // namespace ruvo
