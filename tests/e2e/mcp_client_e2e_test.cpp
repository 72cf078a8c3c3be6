// The real program with the filesystem and "everything" tool servers in its mcp.json: their
// tools reach the model after the built-in ones, a read-only one runs at once, one that changes
// things waits for the user (denied here), and the settings view's commands edit the list.

#include <gtest/gtest.h>

#include "bridge_session.hpp"

namespace ruvo::testing {
namespace {

using util::Json;

const std::string kPeers = RUVO_MCP_PEERS;

class McpClientE2E : public BridgeFixture {
  protected:
    void write_servers(const Json& servers) {
        std::filesystem::create_directories(home_ / "ruvo");
        write_text(home_ / "ruvo" / "mcp.json", Json{{"mcpServers", servers}}.dump(2));
    }
    Json server(const Json& report, const std::string& name) {
        for (const auto& s : report["servers"]) {
            if (s["name"] == name) return s;
        }
        return Json();
    }
    // Polls the settings view's list until every named server runs.
    Json wait_running(const std::vector<std::string>& names) {
        Json report;
        for (int i = 0; i < 300; ++i) {
            report = ok_json("ruvo_get_mcp_servers");
            bool all = true;
            for (const auto& n : names) all = all && server(report, n)["state"] == "running";
            if (all) return report;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "servers not running: " << report.dump();
        return report;
    }
    // The last tool message the model was sent.
    std::string last_tool_result() {
        std::string found;
        for (const auto& req : model_.chat_requests()) {
            const Json body = req.json();
            for (const auto& m : body["messages"]) {
                if (m["role"] == "tool") found = m["content"].get<std::string>();
            }
        }
        return found;
    }
    // The turn is over (its reflection included) once the agent is no longer busy.
    void wait_idle() {
        for (int i = 0; i < 200; ++i) {
            if (ok_json("ruvo_get_status")["busy"] == false) return;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the agent stayed busy";
    }
};

TEST_F(McpClientE2E, ServerToolsJoinTheTurnAndAskWhenTheyChangeThings) {
    TempDir shared;
    write_text(shared / "whiskers.txt", "meow");
    write_servers(
        {{"files",
          {{"command", "node"},
           {"args",
            {kPeers + "/@modelcontextprotocol/server-filesystem/dist/index.js",
             shared.path().string()}}}},
         {"everything",
          {{"command", "node"},
           {"args",
            {kPeers + "/@modelcontextprotocol/server-everything/dist/index.js", "stdio"}}}}});
    start({{"NVIDIA_API_KEY", kKey}});
    EventStream events(port_, token_);
    Json report = wait_running({"files", "everything"});
    const Json files = server(report, "files");
    EXPECT_EQ(files["transport"], "stdio");
    EXPECT_EQ(files["protocolVersion"], "2025-11-25");
    EXPECT_NE(std::find(files["tools"].begin(), files["tools"].end(), "files__list_directory"),
              files["tools"].end());

    // A read-only tool: called at once, its answer goes back to the model.
    model_.push_tool_calls(
        {{"files__list_directory", Json{{"path", shared.path().string()}}.dump()}});
    model_.push_text("You have whiskers.txt.");
    ok_json("ruvo_send_message", R"({"text":"what is in my shared folder?"})");
    ASSERT_TRUE(events.wait_for("You have whiskers.txt.", 20s)) << events.text();
    wait_idle();
    EXPECT_NE(last_tool_result().find("whiskers.txt"), std::string::npos) << last_tool_result();
    const Json tools = model_.chat_requests().at(0).json()["tools"];
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t["function"]["name"].get<std::string>());
    ASSERT_GT(names.size(), 34u);
    // The built-in tools keep their places; the servers' come after them.
    for (std::size_t i = 0; i < 34; ++i)
        EXPECT_EQ(names[i].find("__"), std::string::npos) << names[i];
    EXPECT_NE(std::find(names.begin() + 34, names.end(), "files__list_directory"), names.end());
    EXPECT_EQ(events.text().find("event: ruvo://approval"), std::string::npos);

    // A tool the server does not mark read-only waits for the user; denied, it does not run.
    model_.push_tool_calls(
        {{"everything__gzip-file-as-resource",
          R"({"name":"x.gz","data":"data:text/plain,hi","outputType":"resource"})"}});
    model_.push_text("Understood, I left it.");
    ok_json("ruvo_send_message", R"({"text":"pack it"})");
    ASSERT_TRUE(events.wait_for("event: ruvo://approval", 20s)) << events.text();
    Json waiting;
    for (int i = 0; i < 50 && waiting.empty(); ++i) {
        waiting = ok_json("ruvo_list_approvals");
        if (waiting.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["tool"], "everything__gzip-file-as-resource");
    EXPECT_NE(waiting[0]["reason"].get<std::string>().find("tool server \"everything\""),
              std::string::npos);
    ok_json("ruvo_approve", Json{{"id", waiting[0]["id"]}, {"approved", false}}.dump());
    ASSERT_TRUE(events.wait_for("Understood, I left it.", 20s)) << events.text();
    EXPECT_NE(last_tool_result().find("DENIED"), std::string::npos) << last_tool_result();
}

TEST_F(McpClientE2E, SettingsViewAddsTurnsOffAndRemovesServers) {
    start({{"NVIDIA_API_KEY", kKey}});
    EXPECT_EQ(ok_json("ruvo_get_mcp_servers")["servers"], Json::array());

    const Json entry = {
        {"command", "node"},
        {"args", {kPeers + "/@modelcontextprotocol/server-everything/dist/index.js", "stdio"}},
        {"env", {{"EVERYTHING_TOKEN", "s3cret-value"}}}};
    Json report = ok_json("ruvo_set_mcp_server",
                          Json{{"name", "everything"}, {"entry", entry.dump()}}.dump());
    EXPECT_EQ(server(report, "everything")["envNames"], Json::array({"EVERYTHING_TOKEN"}));
    EXPECT_EQ(report.dump().find("s3cret-value"), std::string::npos);
    wait_running({"everything"});
    // Written to mcp.json in the form other clients read.
    Json file = Json::parse(read_text(home_ / "ruvo" / "mcp.json"));
    EXPECT_EQ(file["mcpServers"]["everything"]["command"], "node");

    report = ok_json("ruvo_set_mcp_server_enabled", R"({"name":"everything","enabled":false})");
    EXPECT_EQ(server(report, "everything")["state"], "off");
    file = Json::parse(read_text(home_ / "ruvo" / "mcp.json"));
    EXPECT_EQ(file["mcpServers"]["everything"]["disabled"], true);

    auto bad =
        invoke("ruvo_set_mcp_server", Json{{"name", "x"}, {"entry", R"({"args":[]})"}}.dump());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 422) << bad->body;
    EXPECT_NE(bad->body.find("names neither a"), std::string::npos) << bad->body;

    report = ok_json("ruvo_remove_mcp_server", R"({"name":"everything"})");
    EXPECT_EQ(report["servers"], Json::array());
}

}  // namespace
}  // namespace ruvo::testing
