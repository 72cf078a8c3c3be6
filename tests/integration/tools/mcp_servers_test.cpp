// The tool-server client against the real filesystem and "everything" servers: tools listed and
// called, a server that ends started again, a stopped call, the child's environment, and
// entries that cannot work.

#include "tools/mcp/mcp_servers.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/posix/posix_process_runner.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "tools/mcp/mcp_tools.hpp"
#include "util/json_io.hpp"

namespace ruvo::testing {
namespace {

using namespace std::chrono_literals;
using tools::mcp::McpServers;
using tools::mcp::McpServerState;
using util::Json;

// Drives McpServers against real child processes and a real HTTP peer. A fixture test writes
// mcp.json into a temporary folder, starts the servers from it and polls their states until the
// named one gets where it should; most then call tools and check the text that comes back. The
// order is fixed: the config must be written before start, and a call is made only once its server
// is running. Node must be on the path, and the peer scripts come from the folder named by
// RUVO_MCP_PEERS when the tests are built. The last test starts no server and checks only how tool
// names are made.
const std::string kPeers = RUVO_MCP_PEERS;
const std::string kFilesystem = kPeers + "/@modelcontextprotocol/server-filesystem/dist/index.js";
const std::string kEverything = kPeers + "/@modelcontextprotocol/server-everything/dist/index.js";

class McpServersTest : public ::testing::Test {
  protected:
    void write_config(const Json& servers) {
        write_text(dir_ / "mcp.json", Json{{"mcpServers", servers}}.dump(2));
    }
    // The short retry times keep the restart test quick, while 30 s leaves node time to start on a
    // busy machine. Tests that need a limit to run out pass their own set.
    void start(tools::mcp::McpTimeouts t = {
                   .start = 30s, .call = 30s, .first_retry = 200ms, .longest_retry = 1s}) {
        servers_ = std::make_shared<McpServers>(
            dir_.path(), std::make_shared<platform::PosixProcessRunner>(), t);
        servers_->start();
    }
    // Waits until the named server is in `state` (and, when given, has started `starts` times).
    McpServerState wait_for(const std::string& name, const std::string& state, int starts = 0,
                            std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // Holds the latest snapshot of the named server, so that a failure can tell which state it
        // was stuck in and why.
        McpServerState last;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& s : servers_->states()) {
                if (s.name != name) continue;
                last = s;
                // The count is compared with "at least", since a server may have started more
                // often between two polls. The default of 0 accepts any count.
                if (s.state == state && s.starts >= starts) return s;
            }
            std::this_thread::sleep_for(50ms);
        }
        // This marks the test failed but does not end it: the caller goes on with the last
        // snapshot, or with an empty one if the name never showed up.
        ADD_FAILURE() << name << " never reached " << state << "; last: " << last.state << " "
                      << last.last_error;
        return last;
    }

    // Members are destroyed in reverse order, so the fixture lets go of servers_ while the folder
    // holding their config still exists.
    TempDir dir_;
    std::shared_ptr<McpServers> servers_;
};

TEST_F(McpServersTest, FilesystemServerListsAFolderThroughItsTools) {
    TempDir shared;
    write_text(shared / "notes.txt", "hello");
    // The folder given after the script is the one the server lets its tools reach; the refusal at
    // the end of the test depends on it.
    write_config(
        {{"files", {{"command", "node"}, {"args", {kFilesystem, shared.path().string()}}}}});
    start();
    auto state = wait_for("files", "running");
    EXPECT_EQ(state.transport, "stdio");
    EXPECT_EQ(state.protocol_version, "2025-11-25");
    EXPECT_NE(std::find(state.tools.begin(), state.tools.end(), "list_directory"),
              state.tools.end());

    auto [version, entries] = servers_->tools();
    // The checks in the loop run only for tools that are found, so this flag catches a list in
    // which list_directory is missing.
    bool seen = false;
    for (const auto& e : entries) {
        if (e.tool.name == "list_directory") {
            seen = true;
            EXPECT_TRUE(e.tool.read_only);
        }
        if (e.tool.name == "write_file") {
            EXPECT_FALSE(e.tool.read_only);
        }
    }
    EXPECT_TRUE(seen);

    auto listed = servers_->call("files", "list_directory", {{"path", shared.path().string()}}, {});
    // Failure has two levels here: a false result means the call got no usable answer, while
    // is_error marks an answer in which the server reports a failure.
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_FALSE(listed->is_error);
    EXPECT_NE(listed->text.find("notes.txt"), std::string::npos) << listed->text;

    // A path outside the allowed folder is the server's own error, reported as such.
    auto refused = servers_->call("files", "list_directory", {{"path", "/"}}, {});
    ASSERT_TRUE(refused) << refused.error().full();
    EXPECT_TRUE(refused->is_error) << refused->text;
}

TEST_F(McpServersTest, DescriptorsAskBeforeAToolThatIsNotReadOnly) {
    write_config({{"everything", {{"command", "node"}, {"args", {kEverything, "stdio"}}}}});
    start();
    wait_for("everything", "running");
    std::vector<std::string> asked;
    // Notes each question and refuses it. It holds a reference to asked, which therefore has to
    // outlive the handlers.
    tools::ApprovalFn deny = [&](const std::string& tool, const std::string& action,
                                 const std::string& reason, const tools::CallEnv&) {
        asked.push_back(tool + " | " + action + " | " + reason);
        return false;
    };
    auto [version, entries] = servers_->tools();
    auto descs = tools::mcp::server_tool_descriptors(servers_, entries, deny);
    // These point into descs, which must stay alive and unchanged while they are used.
    const tools::ToolDescriptor* echo = nullptr;
    const tools::ToolDescriptor* gzip = nullptr;
    int last_position = 0;
    for (const auto& d : descs) {
        // Strictly rising positions also prove that no two tools share one.
        EXPECT_GT(d.position, last_position);
        EXPECT_GE(d.position, tools::mcp::kFirstServerToolPosition);
        last_position = d.position;
        if (d.name == "everything__echo") echo = &d;
        if (d.name == "everything__gzip-file-as-resource") gzip = &d;
    }
    ASSERT_NE(echo, nullptr);
    ASSERT_NE(gzip, nullptr);

    auto said = echo->handler({{"message", "purr"}}, {});
    ASSERT_TRUE(said) << said.error().full();
    EXPECT_NE(said->text.find("purr"), std::string::npos);
    EXPECT_TRUE(asked.empty());  // read-only: no question

    auto denied = gzip->handler({{"name", "x.gz"}, {"data", "data:text/plain,hi"}}, {});
    // A refusal by the user is a successful result with a fixed text, not an error.
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->text, tools::mcp::kServerToolDeniedText);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(
        asked[0].find("everything__gzip-file-as-resource | everything: gzip-file-as-resource"),
        std::string::npos)
        << asked[0];
}

TEST_F(McpServersTest, ServerThatEndsIsStartedAgain) {
    TempDir shared;
    const auto pid_file = dir_ / "server.pid";
    // After -c and the script, sh takes the next arguments as $0, $1 and $2: the pid file, the
    // server script and the shared folder. The shell writes its own pid and exec then puts node in
    // its place under the same pid, so the file names the server itself and not a parent shell.
    write_config({{"files",
                   {{"command", "sh"},
                    {"args",
                     {"-c", "echo $$ > \"$0\"; exec node \"$1\" \"$2\"", pid_file.string(),
                      kFilesystem, shared.path().string()}}}}});
    start();
    wait_for("files", "running", 1);
    const int pid = std::stoi(read_text(pid_file));
    // SIGKILL cannot be caught, so the server gets no chance to say goodbye.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    // The count matters: just after the kill the state may still read "running" from the first
    // start, and a wait without it could return at once.
    auto again = wait_for("files", "running", 2);
    EXPECT_EQ(again.starts, 2);
    EXPECT_NE(std::stoi(read_text(pid_file)), pid);
    auto listed = servers_->call("files", "list_allowed_directories", Json::object(), {});
    ASSERT_TRUE(listed) << listed.error().full();
    // Only the folder's own name is looked for, so the check holds even if the server prints the
    // path in a resolved form.
    EXPECT_NE(listed->text.find(shared.path().filename().string()), std::string::npos);
}

TEST_F(McpServersTest, StoppedCallEndsAtOnceAndTheServerStaysUsable) {
    write_config({{"everything", {{"command", "node"}, {"args", {kEverything, "stdio"}}}}});
    start();
    wait_for("everything", "running");
    std::stop_source stop;
    auto stopper = stop_after(stop, 300ms);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = servers_->call("everything", "trigger-long-running-operation",
                            {{"duration", 30}, {"steps", 30}}, stop.get_token());
    // The bound lies far above the stop at 300 ms and far below both the 30 s operation and the 30
    // s call limit, so only the stop explains a return this early.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, util::ErrorKind::Cancelled);

    auto echo = servers_->call("everything", "echo", {{"message", "still here"}}, {});
    ASSERT_TRUE(echo) << echo.error().full();
    EXPECT_NE(echo->text.find("still here"), std::string::npos);
}

TEST_F(McpServersTest, HungServerIsCutOffAtTheTimeLimit) {
    write_config({{"everything", {{"command", "node"}, {"args", {kEverything, "stdio"}}}}});
    // Only the call limit differs from the defaults: 1 s against an operation asked to last 20 s.
    start({.start = 30s, .call = 1s, .first_retry = 200ms, .longest_retry = 1s});
    wait_for("everything", "running");
    auto r = servers_->call("everything", "trigger-long-running-operation",
                            {{"duration", 20}, {"steps", 2}}, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("got no answer within 1 s"), std::string::npos)
        << r.error().full();
}

TEST_F(McpServersTest, ChildGetsItsOwnEnvironmentButNotRuvosSecrets) {
    ScopedEnv env;
    // Set before start, so that this process already holds the key when the child is launched.
    env.set("NVIDIA_API_KEY", "nvapi-SECRET-must-not-leak-42");
    write_config({{"everything",
                   {{"command", "node"},
                    {"args", {kEverything, "stdio"}},
                    {"env", {{"RUVO_TEST_MARK", "tabby"}}}}}});
    start();
    wait_for("everything", "running");
    auto r = servers_->call("everything", "get-env", Json::object(), {});
    ASSERT_TRUE(r) << r.error().full();
    // Finding the mark proves that the tool really reports the child's environment; without it,
    // the missing key below would prove little.
    EXPECT_NE(r->text.find("tabby"), std::string::npos);
    EXPECT_EQ(r->text.find("nvapi-SECRET"), std::string::npos);
}

TEST_F(McpServersTest, EntriesThatCannotWorkSayWhy) {
    // Reads the client's first line, answers with a protocol version from 1999 and stays alive, so
    // the version and not an early exit is what fails. The reply carries id 1, so it fits only if
    // the client numbers its first request 1.
    const auto old_server = dir_ / "old.sh";
    write_text(old_server,
               "read line\n"
               "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"1999-01-01\","
               "\"capabilities\":{},\"serverInfo\":{\"name\":\"old\"}}}'\n"
               "sleep 30\n");
    write_config({
        {"nothing", Json::object()},
        {"both", {{"command", "node"}, {"url", "http://127.0.0.1:1/mcp"}}},
        {"ftp", {{"url", "ftp://example.org/mcp"}}},
        {"badargs", {{"command", "node"}, {"args", "--inspect"}}},
        {"missing", {{"command", "no-such-program-ruvo-test"}}},
        {"quiet", {{"command", "sh"}, {"args", {"-c", "echo not json; sleep 30"}}}},
        {"old", {{"command", "sh"}, {"args", {old_server.string()}}}},
        {"off", {{"command", "node"}, {"disabled", true}}},
    });
    // The start limit lets "quiet" fail soon, and the message gives 1500 ms as whole seconds, "1
    // s". The 30 s retry keeps failed servers in "waiting" for longer than the 10 s each case is
    // polled.
    start({.start = 1500ms, .call = 5s, .first_retry = 30s, .longest_retry = 30s});
    struct Case {
        const char* name;
        const char* state;
        const char* says;
    };
    // An entry that is wrong in itself is "broken"; one that is well formed but whose start failed
    // is "waiting" for its next try.
    const Case cases[] = {
        {"nothing", "broken", "neither a \"command\" nor a \"url\""},
        {"both", "broken", "both a \"command\" and a \"url\""},
        {"ftp", "broken", "must start with http:// or https://"},
        {"badargs", "broken", "\"args\" must be a list of texts"},
        {"missing", "waiting", "could not start no-such-program-ruvo-test"},
        {"quiet", "waiting", "got no answer within 1 s"},
        {"old", "waiting", "protocol version \"1999-01-01\""},
        {"off", "off", ""},
    };
    for (const auto& c : cases) {
        auto s = wait_for(c.name, c.state, 0, 10s);
        EXPECT_NE(s.last_error.find(c.says), std::string::npos) << c.name << ": " << s.last_error;
    }
    EXPECT_TRUE(servers_->tools().second.empty());
}

// A port nobody listens on at the moment of asking (the system's pick for a socket just closed).
int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    // The port in addr is still zero, which lets the system choose one, and getsockname reads back
    // the choice. If a step fails, the result stays -1, which the caller checks for.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

TEST_F(McpServersTest, StreamableHttpServerListsAndCallsTools) {
    const int port = unused_port();
    ASSERT_GT(port, 0);
    const auto node = platform::PosixProcessRunner().find_program("node");
    ASSERT_TRUE(node);
    ChildProcess peer(node->string(), {kEverything, "streamableHttp"},
                      {{"PORT", std::to_string(port)}, {"PATH", std::getenv("PATH")}}, dir_.path());
    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(1, 0);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        // Any HTTP answer counts, even an error status, since only a failed exchange gives false.
        // The pauses add up to 10 s at most.
        up = static_cast<bool>(probe.Get("/"));
        if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << peer.err();
    // Written only now that the peer answers, so the first connection need not wait for a retry.
    write_config({{"remote", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}}});
    start();
    auto state = wait_for("remote", "running");
    EXPECT_EQ(state.transport, "http");
    EXPECT_EQ(state.protocol_version, "2025-11-25");
    EXPECT_NE(std::find(state.tools.begin(), state.tools.end(), "get-sum"), state.tools.end());
    auto sum = servers_->call("remote", "get-sum", {{"a", 20}, {"b", 22}}, {});
    ASSERT_TRUE(sum) << sum.error().full();
    EXPECT_NE(sum->text.find("42"), std::string::npos) << sum->text;
}

TEST(McpToolNames, CleanedStableAndWithinTheLimit) {
    using tools::mcp::server_tool_name;
    EXPECT_EQ(server_tool_name("files", "list_directory"), "files__list_directory");
    EXPECT_EQ(server_tool_name("my server", "get.thing"), "my_server__get_thing");
    const std::string long_tool(80, 'x');
    const auto a = server_tool_name("srv", long_tool);
    // "srv__" and 80 letters make 85 characters, which are cut to 64.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, server_tool_name("srv", long_tool));
    // The two names differ only in their last character, far past the cut, so the short form must
    // depend on the whole name.
    EXPECT_NE(a, server_tool_name("srv", long_tool + "y"));
}

}  // namespace
}  // namespace ruvo::testing
