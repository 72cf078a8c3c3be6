// The real program within its bounds: a huge saved conversation is not sent to the model
// whole, and the document generator fetches nothing from the network without the user's word.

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
namespace fs = std::filesystem;

// Checks two bounds of the running program: how much of a large saved conversation reaches the
// model, and that pip runs only once the user has allowed it. Files are laid under home_ and
// replies queued on model_ before start(); one message then sets off the turn, which is judged by
// the requests the fake server recorded and the files on disk. next_approval() skips ids the
// caller has already handled, so one stream can serve several questions in turn.
class LimitsE2E : public testing::BridgeFixture {
  protected:
    // The first approval request on the stream for `tool` that is not in `seen`.
    std::optional<Json> next_approval(EventStream& events, const std::string& tool,
                                      const std::vector<std::string>& seen) {
        auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            for (const Json& j : events.payloads("ruvo://approval")) {
                if (j.value("tool", "") != tool) continue;
                const std::string id = j.value("id", "");
                // The caller must add each returned id to seen, or the same request comes back on
                // the next call. No new request within 15 seconds gives nullopt.
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) return j;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
};

TEST_F(LimitsE2E, AHugeSavedConversationIsNotSentToTheModelWhole) {
    struct Case {
        const char* name;
        Json messages;
    };
    // 3 << 20 is 3,145,728 characters, so this message alone is far above the 400,000 bytes
    // allowed below.
    const std::string big(3u << 20, 'x');  // one 3 MB message
    Json many = Json::array();
    // 400 answers of 50,000 characters make 20,000,000. Each fits the bound alone, but eight
    // already reach 400,000, so only a limit on the total helps.
    for (int i = 0; i < 400; ++i) {  // about 20 MB of ordinary exchanges
        many.push_back({{"role", "user"}, {"content", "question " + std::to_string(i)}});
        many.push_back({{"role", "assistant"}, {"content", std::string(50'000, 'a')}});
    }
    // A limit on the number of messages would miss the first case, and a limit on the size of each
    // would miss the second.
    Case cases[] = {
        {"one huge message", Json::array({{{"role", "user"}, {"content", "old question"}},
                                          {{"role", "assistant"}, {"content", big}}})},
        {"a huge file of ordinary messages", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same home_, so the previous pass's conversation and archive have to
        // go first.
        fs::remove_all(home_ / "ruvo");
        fs::create_directories(home_ / "ruvo");
        // Kept as the exact text written, to be compared with the archived copy byte for byte.
        const std::string saved = c.messages.dump();
        testing::write_text(home_ / "ruvo" / "conversation.json", saved);
        model_.clear_requests();
        model_.push_text("Fresh answer.", "fake-model");
        start({{"NVIDIA_API_KEY", kKey}});
        {
            EventStream events(port_, token_);
            std::this_thread::sleep_for(200ms);
            ok_json("ruvo_send_message", R"({"text":"a new question"})");
            // The stream may be very long here, so a failure prints only its first 2000
            // characters.
            ASSERT_TRUE(events.wait_for("Fresh answer.", 15s)) << events.text().substr(0, 2000);
        }
        const auto requests = model_.chat_requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_LT(requests.front().body.size(), 400'000u) << "the saved conversation went whole";
        // Cutting the history down must not drop the question just asked.
        EXPECT_NE(requests.front().body.find("a new question"), std::string::npos);
        ASSERT_EQ(proc_->stop(SIGTERM, 5s), 0);
        // The old process is gone before the next pass deletes its data folder and starts another.
        proc_.reset();

        // Nothing is lost: the file as it was lies in the archive.
        bool archived = false;
        // One identical file is enough; others may lie beside it. A missing folder makes the
        // iterator throw, which also fails the test.
        for (const auto& e : fs::directory_iterator(home_ / "ruvo" / "conversations"))
            archived |= testing::read_text(e.path()) == saved;
        EXPECT_TRUE(archived);
    }
}

TEST_F(LimitsE2E, TheDocumentGeneratorInstallsNothingWithoutTheUsersWord) {
    if (std::system("python3 -c 'import sys' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    // openpyxl is missing for this interpreter, and its pip only notes that it ran.
    const fs::path site = home_ / "site";
    // PYTHONPATH entries are searched before installed packages, so these two stand in for the
    // real openpyxl and pip even where those are installed.
    fs::create_directories(site / "openpyxl");
    fs::create_directories(site / "pip");
    testing::write_text(site / "openpyxl" / "__init__.py", "raise ImportError('not here')\n");
    testing::write_text(site / "pip" / "__init__.py", "");
    // Python runs __main__.py for "python -m pip". It records its arguments and exits with 1, so
    // nothing is installed. Json::dump() supplies the quotes and escapes around the path.
    testing::write_text(site / "pip" / "__main__.py",
                        "import sys\nopen(" + Json((site / "pip-ran.txt").string()).dump() +
                            ", 'w').write(' '.join(sys.argv[1:]))\nsys.exit(1)\n");
    const std::string sheet = (home_ / "sheet.xlsx").string();
    const std::string call =
        Json{{"format", "xlsx"}, {"path", sheet}, {"spec", Json::object()}}.dump();
    // The same call is queued twice, once to be denied and once to be allowed.
    model_.push_tool_calls({{"create_document", call}});
    model_.push_tool_calls({{"create_document", call}});
    model_.push_text("Done trying.", "fake-model");

    start({{"NVIDIA_API_KEY", kKey}, {"PYTHONPATH", site.string()}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"make me a spreadsheet"})");

    std::vector<std::string> seen;
    // Denial comes first because pip-ran.txt must still be absent then; once pip has run, that
    // check would mean nothing.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "denied");
        auto asked = next_approval(events, "create_document", seen);
        ASSERT_TRUE(asked) << "pip was not asked about\n" << events.text();
        EXPECT_EQ((*asked)["action"], "pip install openpyxl");
        seen.push_back((*asked)["id"]);
        EXPECT_FALSE(fs::exists(site / "pip-ran.txt")) << "pip ran before the answer";
        ok_json("ruvo_approve", Json{{"id", (*asked)["id"]}, {"approved", allow}}.dump());
        if (!allow) {
            // The second call starts only after the first one's result reached the model.
            auto until = std::chrono::steady_clock::now() + 10s;
            // Request 0 carries the user's message and request 1 the result of the denied call.
            while (model_.chat_requests().size() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(50ms);
            ASSERT_GE(model_.chat_requests().size(), 2u);
            EXPECT_NE(model_.chat_requests()[1].body.find("was not allowed"), std::string::npos);
            EXPECT_FALSE(fs::exists(site / "pip-ran.txt")) << "pip ran though the user said no";
        }
    }
    // pip runs during the second call, so its note is read only after the final answer.
    ASSERT_TRUE(events.wait_for("Done trying.", 15s)) << events.text();
    // sys.argv[1:] leaves out the module's own path, so exactly the options and the package name
    // remain.
    EXPECT_EQ(testing::read_text(site / "pip-ran.txt"),
              "install --quiet --disable-pip-version-check openpyxl");
}

}  // namespace
}  // namespace ruvo
