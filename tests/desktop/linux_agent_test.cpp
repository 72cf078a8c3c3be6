// The real program, headless, on a Linux desktop without PowerShell, driven through its bridge
// with a scripted model: commands run in bash, launched programs live on, the process list and
// the clipboard work, a risky deletion waits for the user, the model is told where it is, and
// the desktop in front of the user can still be seen and operated.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "bridge_session.hpp"
#include "desktop_support.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using util::Json;

class LinuxAgent : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        // Anything the test does not script (the completion check, the reflection) is told
        // the work is done.
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        if (!without_display_) start_on_this_desktop();
    }

    // The program sees the test's display and session bus (with_display.sh provides both).
    void start_on_this_desktop() {
        std::map<std::string, std::string> env;
        for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    bool without_display_ = false;

    // One turn: the model asks for `calls`, then answers `final`. Returns the tool messages the
    // model was sent back.
    std::vector<std::string> turn(const std::string& text,
                                  const std::vector<std::pair<std::string, std::string>>& calls,
                                  const std::string& final,
                                  const std::function<void()>& while_running = {}) {
        return tool_turn(calls, final, text, 30s, while_running);
    }
};

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the name in parentheses; a zombie is not alive.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(LinuxAgent, CommandsRunInBashAndTheModelIsToldSo) {
    const auto results =
        turn("what system is this?",
             {{"run_powershell", R"({"command":"echo from-bash; uname -s"})"}}, "It is Linux.");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "from-bash\nLinux");

    const auto first = model_.chat_requests().at(0);
    const Json body = first.json();
    const std::string system = body["messages"][0]["content"];
    EXPECT_NE(system.find("computer. You have real control"), std::string::npos) << system;
    EXPECT_NE(system.find("with bash (`bash -c`)"), std::string::npos) << system;
    EXPECT_EQ(first.body.find("C:\\\\"), std::string::npos) << "a Windows path reached the model";
    EXPECT_EQ(first.body.find("Windows"), std::string::npos);
}

TEST_F(LinuxAgent, ALaunchedProgramOutlivesTheTurnAndRuvoAndIsListed) {
    // A small program that writes to stderr twice a second and records its pid.
    const auto ticker = home_ / "ruvo-ticker";
    const auto pid_file = home_ / "ticker.pid";
    testing::write_text(ticker, "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                    "'\nwhile true; do echo tick >&2; sleep 0.5; done\n");
    std::filesystem::permissions(ticker, std::filesystem::perms::owner_all);

    // Starting a program asks first; the user allows it.
    std::string reason;
    auto results = turn(
        "start my ticker", {{"launch", Json{{"target", ticker.string()}}.dump()}},
        "Ticker started.", [&] {
            for (int i = 0; i < 600; ++i) {
                const Json open = ok_json("ruvo_list_approvals");
                if (!open.empty()) {
                    reason = open[0]["reason"].get<std::string>();
                    ok_json("ruvo_approve", Json{{"id", open[0]["id"]}, {"approved", true}}.dump());
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
        });
    EXPECT_EQ(reason, "runs a program RUVO does not know to be harmless: " + ticker.string());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "Launched " + ticker.string() + ".");
    for (int i = 0; i < 100 && !std::filesystem::exists(pid_file); ++i)
        std::this_thread::sleep_for(20ms);
    const pid_t pid = std::stoi(testing::read_text(pid_file));
    struct Reap {
        pid_t pid;
        ~Reap() { ::kill(pid, SIGKILL); }
    } reap{pid};

    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(alive(pid)) << "the launched program died after the turn";

    results = turn("is it running?", {{"list_processes", R"({"filter":"ruvo-tick"})"}}, "Yes.");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].find("ruvo-ticker"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find(std::to_string(pid)), std::string::npos) << results[0];

    EXPECT_EQ(proc_->stop(SIGTERM, 3s), 0);
    proc_.reset();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(alive(pid)) << "the launched program died with RUVO";
}

TEST_F(LinuxAgent, TheClipboardRoundTripsUnicode) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const auto results =
        turn("copy and read back",
             {{"clipboard_set", R"({"text":"héllo 🐾"})"}, {"clipboard_get", "{}"}}, "Copied.");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], "Clipboard set.");
    EXPECT_EQ(results[1], "héllo 🐾");
}

TEST_F(LinuxAgent, ARecursiveDeletionWaitsForTheUserAndADenialKeepsTheFolder) {
    const auto keep = home_ / "keep";
    std::filesystem::create_directories(keep);
    testing::write_text(keep / "notes.txt", "precious");
    testing::EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);  // let the stream subscribe

    const auto results =
        turn("delete my keep folder", {{"run_powershell", R"({"command":"rm -rf ~/keep"})"}},
             "I left it alone.", [&] {
                 ASSERT_TRUE(events.wait_for("event: ruvo://approval", 10s)) << events.text();
                 const std::string t = events.text();
                 const auto at = t.find("event: ruvo://approval\ndata: ");
                 const Json card = Json::parse(t.substr(at + 29, t.find('\n', at + 29) - (at + 29)),
                                               nullptr, false);
                 EXPECT_EQ(card["action"], "rm -rf ~/keep");
                 EXPECT_EQ(card["reason"], "deletes files or folders");
                 ok_json("ruvo_approve", Json{{"id", card["id"]}, {"approved", false}}.dump());
             });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].starts_with("The user DENIED this command (deletes files or folders)"))
        << results[0];
    EXPECT_EQ(testing::read_text(keep / "notes.txt"), "precious");
}

// --headless means no pet window, not no desktop: with a display the agent still reads and
// operates the application in front of the user and captures the screen.
TEST_F(LinuxAgent, HeadlessStillReadsAndOperatesTheDesktop) {
    testing::Zenity zenity({"--question", "--text=Saved."}, home_.path());
    ASSERT_TRUE(zenity.focus()) << "the zenity dialog never appeared: " << zenity.err();

    // The dialog may still be building its tree: read again until the button is listed.
    std::string listing;
    for (int i = 0; i < 10 && listing.find("[Button] Yes") == std::string::npos; ++i) {
        const auto results = turn("what is on screen?", {{"read_ui", "{}"}}, "A question.");
        listing = results.empty() ? "" : results[0];
        if (listing.find("[Button] Yes") == std::string::npos) std::this_thread::sleep_for(300ms);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"((\d+): \[Button\] Yes\n)"))) << listing;
    const auto clicked =
        turn("say yes", {{"click_ui", Json{{"index", std::stoi(m[1])}}.dump()}}, "Pressed it.");
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], "Clicked control #" + m[1].str() +
                              " [Button] 'Yes'.\nAfter the click: the window 'Question' closed or "
                              "left the front.");
    EXPECT_EQ(zenity.wait_exit(), 0) << zenity.err();

    const auto captured = turn("take a screenshot", {{"capture_screen", "{}"}}, "Done.");
    ASSERT_EQ(captured.size(), 1u);
    ASSERT_TRUE(captured[0].starts_with("Captured screen (1280x800) to ")) << captured[0];
    const std::string png = testing::read_text(captured[0].substr(30));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 800u);
}

// A model stuck on a button that does nothing visible: it is warned at the third identical
// click and the turn ends at the sixth with an answer that says what was tried, recorded as
// not done.
TEST_F(LinuxAgent, ClickingAControlThatChangesNothingIsStoppedWithAnHonestAnswer) {
    testing::TempDir peer_dir;
    testing::ChildProcess peer("/usr/bin/python3", {RUVO_UI_PEER, peer_dir.path().string()},
                               testing::desktop_env(), peer_dir.path());
    ASSERT_TRUE(
        testing::eventually([&] { return std::filesystem::exists(peer_dir / "ready.txt"); }, 20s))
        << "the GTK peer never got the focus";
    std::string listing;
    for (int i = 0; i < 10 && listing.find("[Button] Sync") == std::string::npos; ++i) {
        const auto results = turn("what is on screen?", {{"read_ui", "{}"}}, "A form.");
        listing = results.empty() ? "" : results[0];
        if (listing.find("[Button] Sync") == std::string::npos) std::this_thread::sleep_for(300ms);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"((\d+): \[Button\] Sync\n)")))
        << listing;
    const std::string click = Json{{"index", std::stoi(m[1])}}.dump();

    const std::size_t before = model_.chat_requests().size();
    // Seven clicks scripted: the seventh must never be asked for.
    for (int i = 0; i < 7; ++i) model_.push_tool_calls({{"click_ui", click}});
    ok_json("ruvo_send_message", Json{{"text", "sync my files"}}.dump());
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        const Json history = ok_json("ruvo_get_history");
        if (!history.empty() && history.back()["role"] == "assistant" &&
            history.back()["content"] != "A form." && ok_json("ruvo_get_status")["busy"] == false) {
            answer = history.back()["content"];
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(answer.empty()) << "the turn did not end: " << proc_->err();

    // Six model calls asked for clicks; the sixth click's result ended the turn.
    std::size_t asked = 0;
    const auto sent = model_.chat_requests();
    for (std::size_t i = before; i < sent.size(); ++i) {
        const std::string first = sent[i].json()["messages"][0].value("content", "");
        if (!first.starts_with("You are a STRICT") && !first.starts_with("You are RUVO's self"))
            ++asked;
    }
    EXPECT_EQ(asked, 6u);
    // The last request carries the first five results, the note from the third on.
    std::vector<std::string> results;
    for (std::size_t i = sent.size(); i-- > before;) {
        const std::string first = sent[i].json()["messages"][0].value("content", "");
        if (first.starts_with("You are a STRICT") || first.starts_with("You are RUVO's self"))
            continue;
        const Json body = sent[i].json();
        for (const auto& msg : body["messages"]) {
            if (msg["role"] == "user") results.clear();
            if (msg["role"] == "tool") results.push_back(msg["content"].get<std::string>());
        }
        break;
    }
    ASSERT_EQ(results.size(), 5u);
    for (const auto& r : results) {
        EXPECT_TRUE(r.starts_with("Clicked control #" + m[1].str() +
                                  " [Button] 'Sync'.\nAfter the click: no visible change"))
            << r;
    }
    EXPECT_EQ(results[1].find("NOTE:"), std::string::npos) << results[1];
    EXPECT_NE(results[2].find("NOTE: this is the third identical call; it returned the same "
                              "thing; try something else or ask the user"),
              std::string::npos)
        << results[2];

    EXPECT_TRUE(
        answer.starts_with("I stopped this task because I was going in circles: I tried "
                           "the same thing (Clicking on-screen control #" +
                           m[1].str() + ") six times in a row"))
        << answer;
    EXPECT_NE(answer.find("did not work: Did not take"), std::string::npos) << answer;
    const Json runs = ok_json("ruvo_list_runs");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0]["outcome"], "error");
}

// Watching a window that is still busy (a pulsing progress dialog) is polling, not a loop:
// read, wait, read again, with the same listing every time, runs to the model's own answer.
TEST_F(LinuxAgent, AWaitingLoopOnASlowWindowIsNotCut) {
    testing::Zenity zenity({"--progress", "--pulsate", "--text=Loading…"}, home_.path());
    ASSERT_TRUE(zenity.focus()) << "the zenity dialog never appeared: " << zenity.err();
    std::vector<std::pair<std::string, std::string>> calls;
    for (int i = 0; i < 7; ++i) {
        calls.emplace_back("read_ui", "{}");
        calls.emplace_back("wait", R"({"seconds":0.3})");
    }
    calls.emplace_back("read_ui", "{}");
    const auto results = turn("wait until it has loaded", calls, "It is still loading.");
    ASSERT_EQ(results.size(), calls.size());
    for (const auto& r : results) EXPECT_EQ(r.find("NOTE:"), std::string::npos) << r;
    EXPECT_NE(results[0].find("Loading…"), std::string::npos) << results[0];
    EXPECT_EQ(results[0], results[14]);  // the same listing all along
    const Json runs = ok_json("ruvo_list_runs");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0]["outcome"], "ok");
}

class LinuxAgentWithoutDisplay : public LinuxAgent {
  protected:
    LinuxAgentWithoutDisplay() { without_display_ = true; }
};

TEST_F(LinuxAgentWithoutDisplay, DesktopToolsAnswerWithTheHeadlessErrors) {
    start();
    const auto results = turn("look", {{"read_ui", "{}"}, {"capture_screen", "{}"}}, "No screen.");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], "Error: no accessibility bus (running headless)");
    EXPECT_EQ(results[1], "Error: enumerate monitors: no display");
}

}  // namespace
}  // namespace ruvo
