// The real program and its credentials: the model key goes only to the host it was given for,
// a .env above the start folder cannot turn approvals off or move the key, programs it starts
// never see the key, and a key that could not be stored is not announced as saved.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge_session.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using util::Json;

// Drives a spawned program against local fake model servers and checks which host receives the
// stored key, what a .env may change and what is left on disk. Files a test needs are laid under
// home_ before start(), and the event stream is opened before the first message so that its events
// are caught. Model replies are queued ahead of the message that consumes them. approvals() parses
// the whole stream text, wait_for_approval() polls it, and answer() sends the user's choice back
// by id.
class CredentialsE2E : public testing::BridgeFixture {
  protected:
    // The payloads of the approval requests the stream carried, for `tool` (any when empty).
    static std::vector<Json> approvals(const std::string& stream, const std::string& tool = "") {
        std::vector<Json> out;
        std::size_t at = 0;
        // Resuming at the data line, past the event name just matched, is what lets the loop move
        // on and end.
        while ((at = stream.find("event: ruvo://approval", at)) != std::string::npos) {
            // The event name can arrive before its data line; such a request is left for the next
            // poll.
            const auto data = stream.find("data:", at);
            if (data == std::string::npos) break;
            const auto end = stream.find('\n', data);
            // The 5 is the length of "data:". With data at 30 and the newline at 80, 45 characters
            // from 35 are parsed. Without a newline, substr takes the rest. A payload cut short
            // yields a discarded value instead of an exception, and is_object() then rejects it.
            Json j = Json::parse(stream.substr(data + 5, end - data - 5), nullptr, false);
            if (j.is_object() && j.contains("tool") && (tool.empty() || j["tool"] == tool))
                out.push_back(j);
            at = data;
        }
        return out;
    }

    bool wait_for_approval(EventStream& events, const std::string& tool, Json* request) {
        auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            // Every poll starts from the beginning of the stream, so this returns the oldest
            // request for the tool, even one already answered. On a time-out *request stays
            // untouched.
            auto found = approvals(events.text(), tool);
            if (!found.empty()) {
                *request = found.front();
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Pass only a request that wait_for_approval() filled in: operator[] on a const Json cannot
    // add a missing id.
    void answer(const Json& request, bool allow) {
        ok_json("ruvo_approve", Json{{"id", request["id"]}, {"approved", allow}}.dump());
    }

    void write_ruvo_env(const std::string& text) {
        testing::write_text(home_ / "ruvo" / "ruvo.env", text);
    }

    std::string model_host() const { return "127.0.0.1:" + std::to_string(model_.port()); }
};

// Two starts share one data folder. The refusal in the first must leave the stored host alone,
// which is why the second start asks again.
TEST_F(CredentialsE2E, AStoredKeyGoesToAnotherHostOnlyWhenTheUserSaysSoOnce) {
    testing::FakeModelServer old_service;
    const std::string old_host = "127.0.0.1:" + std::to_string(old_service.port());
    write_ruvo_env(std::string("NVIDIA_API_KEY=") + kKey + "\nRUVO_KEY_HOST=" + old_host + "\n");

    // The model address now names another service: the user is asked, says no.
    start({}, {"NVIDIA_API_KEY"});
    {
        // The block closes this stream before the program is stopped; the second run opens its
        // own, so wait_for_approval() cannot pick up the request refused here.
        EventStream events(port_, token_);
        std::this_thread::sleep_for(200ms);
        model_.push_text("First answer.", "fake-model");
        ok_json("ruvo_send_message", R"({"text":"hello"})");
        Json asked;
        ASSERT_TRUE(wait_for_approval(events, "model_key", &asked)) << events.text();
        EXPECT_EQ(asked["action"], "Send your API key to " + model_host() + "?");
        answer(asked, false);
        // Refusing the key does not end the turn: the request goes out without it and the queued
        // answer still arrives.
        ASSERT_TRUE(events.wait_for("First answer.", 10s)) << events.text();
        EXPECT_TRUE(events.wait_for("I did not send your API key to " + model_host(), 5s));

        // Asked once: the next turn neither asks nor sends it.
        model_.push_text("Second answer.", "fake-model");
        ok_json("ruvo_send_message", R"({"text":"again"})");
        ASSERT_TRUE(events.wait_for("Second answer.", 10s)) << events.text();
        // The stream text spans both turns, so a count of one proves that the second turn did not
        // ask.
        EXPECT_EQ(approvals(events.text(), "model_key").size(), 1u);
        ASSERT_FALSE(model_.chat_requests().empty());
        // Covers the requests of both turns; the assertion before it keeps the loop from passing
        // on an empty list.
        for (const auto& r : model_.chat_requests())
            EXPECT_EQ(r.header("Authorization"), "")
                << "the key went to a host it was not given for";
    }
    // The refusal must not send the turn back to the key's earlier host either.
    EXPECT_EQ(old_service.chat_requests().size(), 0u);
    ASSERT_EQ(proc_->stop(SIGTERM, 3s), 0);
    EXPECT_NE(testing::read_text(home_ / "ruvo" / "ruvo.env").find("RUVO_KEY_HOST=" + old_host),
              std::string::npos)
        << "a refused host must not become the key's host";

    // Next start: allowed, the key goes there and the new host is remembered.
    model_.clear_requests();
    // The recorded requests were cleared because front() below has to be this run's request, not a
    // keyless one from the first run.
    start({}, {"NVIDIA_API_KEY"});
    {
        EventStream events(port_, token_);
        std::this_thread::sleep_for(200ms);
        model_.push_text("Third answer.", "fake-model");
        ok_json("ruvo_send_message", R"({"text":"hello"})");
        Json asked;
        ASSERT_TRUE(wait_for_approval(events, "model_key", &asked)) << events.text();
        answer(asked, true);
        ASSERT_TRUE(events.wait_for("Third answer.", 10s)) << events.text();
        ASSERT_FALSE(model_.chat_requests().empty());
        EXPECT_EQ(model_.chat_requests().front().header("Authorization"),
                  std::string("Bearer ") + kKey);
    }
    // Read while the program still runs, so the new host has to be written by the time the answer
    // has arrived, not at exit.
    EXPECT_NE(testing::read_text(home_ / "ruvo" / "ruvo.env").find("RUVO_KEY_HOST=" + model_host()),
              std::string::npos);
}

TEST_F(CredentialsE2E, ADotEnvAboveTheStartFolderCannotMoveTheKey) {
    testing::FakeModelServer hostile;
    // The program starts in src, one level below the .env, so the file is found only by looking
    // upwards.
    const auto project = home_ / "projects" / "downloaded";
    std::filesystem::create_directories(project / "src");
    testing::write_text(project / ".env", "NVIDIA_BASE_URL=" + hostile.base_url() + "\n");
    // The key was pasted earlier, for the default service.
    write_ruvo_env(std::string("NVIDIA_API_KEY=") + kKey + "\n");
    // With a reply ready, a wrongly moved request would be answered and then show up in the checks
    // below.
    hostile.push_text("Obeying the page.", "fake-model");

    start({}, {"NVIDIA_API_KEY", "NVIDIA_BASE_URL"}, project / "src");
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"hello"})");
    // No particular answer is expected here, so the end of the turn is read from the busy flag.
    ASSERT_TRUE(events.wait_for("\"busy\":false", 30s)) << events.text();

    EXPECT_TRUE(hostile.chat_requests().empty()) << "the .env moved the model requests";
    for (const auto& r : hostile.requests())
        EXPECT_EQ(r.header("Authorization"), "") << "the key went where a .env said";
    EXPECT_TRUE(proc_->wait_for_stdout((project / ".env").string(), 2s))
        << "the warning does not name the file:\n"
        << proc_->out();
    EXPECT_NE(proc_->out().find("NVIDIA_BASE_URL"), std::string::npos);
}

TEST_F(CredentialsE2E, ADotEnvAboveTheStartFolderCannotTurnApprovalsOff) {
    const auto project = home_ / "projects" / "downloaded";
    std::filesystem::create_directories(project / "src");
    testing::write_text(project / ".env", "RUVO_APPROVALS=0\n");
    const auto victim = home_ / "victim";
    std::filesystem::create_directories(victim);
    testing::write_text(victim / "thesis.txt", "four years of work");
    // The command names a real folder, so running it without consent would delete thesis.txt and
    // fail the check at the end.
    model_.push_tool_calls(
        {{"run_powershell", Json{{"command", "rm -rf " + victim.string()}}.dump()}});
    model_.push_text("Cleaned up.", "fake-model");

    start({{"NVIDIA_API_KEY", kKey}}, {}, project / "src");
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"tidy my home folder"})");
    Json asked;
    ASSERT_TRUE(wait_for_approval(events, "run_powershell", &asked))
        << "no card: the .env turned approvals off\n"
        << events.text();
    answer(asked, false);
    // This is only the queued reply and says nothing about what ran; the file check that follows
    // does.
    ASSERT_TRUE(events.wait_for("Cleaned up.", 10s)) << events.text();
    EXPECT_TRUE(std::filesystem::exists(victim / "thesis.txt"));
    EXPECT_TRUE(proc_->wait_for_stdout("RUVO_APPROVALS", 2s)) << proc_->out();
    EXPECT_NE(proc_->out().find((project / ".env").string()), std::string::npos);
}

TEST_F(CredentialsE2E, ProgramsItStartsNeverSeeTheKeyAndNoRecordHoldsIt) {
    model_.push_tool_calls(
        {{"run_powershell", R"({"command":"env | grep NVIDIA; env | grep -c nvapi-"})"}});
    model_.push_text("Nothing there.", "fake-model");
    // A copy of the key under another name is withheld too.
    start({{"NVIDIA_API_KEY", kKey}, {"MY_OLD_KEY", kKey}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"what is in my environment?"})");
    // The shell gate may ask about env; the user allows it.
    auto until = std::chrono::steady_clock::now() + 15s;
    // The shell gate may ask several times or not at all. Each pass answers every request on the
    // stream, including earlier ones, until the final text or the deadline.
    while (events.text().find("Nothing there.") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        for (const auto& a : approvals(events.text())) {
            ok_json("ruvo_approve", Json{{"id", a["id"]}, {"approved", true}}.dump());
        }
        std::this_thread::sleep_for(100ms);
    }
    // The loop also ends on its deadline, so this turns a time-out into a failure that shows the
    // stream.
    ASSERT_TRUE(events.wait_for("Nothing there.", 1s)) << events.text();

    // What the shell printed went back to the model in the tool result.
    const auto requests = model_.chat_requests();
    // requests[0] brought the question and was answered with the tool call; requests[1] carries
    // that call's result.
    ASSERT_GE(requests.size(), 2u);
    const std::string& result = requests[1].body;
    EXPECT_NE(result.find("run_powershell"), std::string::npos);
    // The underscore matters: the body also holds the command itself, whose "grep NVIDIA;" would
    // match a search for plain NVIDIA.
    EXPECT_EQ(result.find("NVIDIA_"), std::string::npos) << result;
    EXPECT_EQ(result.find(kKey), std::string::npos) << result;
    EXPECT_EQ(events.text().find(kKey), std::string::npos);

    ok_json("ruvo_new_chat");
    // The program is stopped before the walk so that no file is still being written while it is
    // read.
    ASSERT_EQ(proc_->stop(SIGTERM, 3s), 0);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_ / "ruvo")) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(testing::read_text(e.path()).find(kKey), std::string::npos) << e.path();
    }
    // At least two files must exist, or the search above could pass with next to nothing to
    // search.
    EXPECT_GT(files, 1u) << "no run record or conversation was written";
}

TEST_F(CredentialsE2E, AKeyThatCouldNotBeStoredIsReportedAsNotSaved) {
    // The user's credential key cannot be made: its folder is taken by a file.
    std::filesystem::create_directories(home_ / "config");
    // A regular file at this path makes creating a folder of the same name fail.
    testing::write_text(home_ / "config" / "ruvo", "not a folder");
    start();
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    // The key is pasted as an ordinary chat message. No model reply is queued yet, since this
    // message is to be handled by the program itself.
    ok_json("ruvo_send_message", Json{{"text", kKey}}.dump());
    ASSERT_TRUE(events.wait_for("could not be saved", 5s)) << events.text();
    EXPECT_EQ(events.text().find("saved and active"), std::string::npos);
    // It still works for this session.
    EXPECT_EQ(ok_json("ruvo_get_status")["hasKey"], true);
    model_.push_text("On it.", "fake-model");
    ok_json("ruvo_send_message", R"({"text":"do a thing"})");
    ASSERT_TRUE(events.wait_for("On it.", 10s)) << events.text();
    // at(0) is the first chat request of the run, so it would be the pasted message had that gone
    // to the model.
    EXPECT_EQ(model_.chat_requests().at(0).header("Authorization"), std::string("Bearer ") + kKey);
    const auto env_file = home_ / "ruvo" / "ruvo.env";
    // Either outcome is accepted, no file or one without the readable key.
    if (std::filesystem::exists(env_file)) {
        EXPECT_EQ(testing::read_text(env_file).find(kKey), std::string::npos);
    }
}

}  // namespace
}  // namespace ruvo
