#include "tools/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tool_call.hpp"
#include "tools/args.hpp"

namespace ruvo::tools {
namespace {

// Follows directly after the tool name, hence the leading full stop.
const std::string kUnknownTail =
    ". It does NOT exist — only call tools from your tool list. For searching files use "
    "find_files; for reading use read_file; for anything else use run_powershell.";

// A small registry whose handlers record each call and behave like real tools: required
// arguments first, through the shared readers.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto record = [this](const std::string& name) {
            // The name is captured by value because the handler lives on in the registry after the
            // loop's string is gone.
            return [this, name](const Json& args, const CallEnv&) -> ToolResult {
                calls.push_back(name);
                seen_args = args;
                return "ran " + name;
            };
        };
        int position = 0;
        for (const char* name : {"capture_screen", "recall"}) {
            registry->add(testing::stand_in(name, position++, record(name)));
        }
        for (const char* name : {"write_file", "run_powershell", "launch"}) {
            ToolDescriptor tool = testing::stand_in(name, position++, record(name));
            // The flag has to be set before add, as the descriptor is moved into the registry.
            tool.needs_shell = true;
            registry->add(std::move(tool));
        }
        registry->add(testing::stand_in("read_file", position++,
                                        [this](const Json& args, const CallEnv&) -> ToolResult {
                                            auto path = arg_str(args, "path");
                                            // Returning before the push keeps failed argument
                                            // reads out of calls, so that list holds only handlers
                                            // that got past their arguments.
                                            if (!path) return path.error();
                                            calls.push_back("read_file");
                                            return "read " + *path;
                                        }));
        registry->add(testing::stand_in("click_ui", position++,
                                        [this](const Json& args, const CallEnv&) -> ToolResult {
                                            auto index = arg_int(args, "index");
                                            if (!index) return index.error();
                                            calls.push_back("click_ui");
                                            return "clicked " + std::to_string(*index);
                                        }));
        // The context shares the fixture's registry, so tools a test adds later are visible to
        // execute_tool as well.
        ctx.registry = registry;
    }

    // Reduces the tool result to its text or error. Tests set ctx and env before calling it, since
    // both are read at the time of the call.
    util::Result<std::string> run(const std::string& name, const Json& args = Json::object()) {
        return testing::text_of(execute_tool(ctx, name, args, env));
    }

    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    ToolContext ctx;
    CallEnv env;
    std::vector<std::string> calls;
    // Written only by the handlers made with record; read_file and click_ui leave it alone.
    Json seen_args;
};

void expect_error(const util::Result<std::string>& r, const std::string& message) {
    // A failed ASSERT leaves only this helper, not the calling test. The streamed value is
    // evaluated only on failure, when a value does exist.
    ASSERT_FALSE(r.ok()) << "unexpected success: " << r.value();
    EXPECT_EQ(r.error().message, message);
}

TEST_F(DispatchTest, ShellOffRefusesShellToolsBeforeReadingArguments) {
    ctx.allow_shell = false;
    for (std::string name : {"write_file", "run_powershell", "launch"}) {
        SCOPED_TRACE(name);
        // No arguments at all: the refusal wins over the missing-argument error.
        expect_error(run(std::string(name), Json::object()),
                     "Tool '" + std::string(name) + "' is disabled (RUVO_ALLOW_SHELL is off).");
    }
    // The refusal came from the dispatcher, not from a handler.
    EXPECT_TRUE(calls.empty());

    // read_file is not marked as needing the shell, so the same switch leaves it usable.
    auto read = run("read_file", Json::parse(R"({"path": "notes.txt"})"));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, "read notes.txt");
}

TEST_F(DispatchTest, ShellOnRunsShellTools) {
    ctx.allow_shell = true;
    auto r = run("write_file", Json::parse(R"({"path": "a.txt", "content": "x"})"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Comparing the whole list also shows that the handler ran exactly once.
    EXPECT_EQ(calls, std::vector<std::string>{"write_file"});
}

TEST_F(DispatchTest, UnknownNamesAreComparedByteForByte) {
    // Case changes and a trailing space must not be normalised away: "read_file " is a different
    // name from the registered "read_file".
    for (const char* name : {"Read_File", "read_file ", "READ_FILE", "delete_everything", ""}) {
        SCOPED_TRACE(name);
        expect_error(run(name), "unknown tool: " + std::string(name) + kUnknownTail);
    }
    // With the shell off, a near-miss of a shell tool is still unknown, not disabled.
    ctx.allow_shell = false;
    expect_error(run("Write_File"), "unknown tool: Write_File" + kUnknownTail);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DispatchTest, RequiredArgumentsAreReadByTheHandler) {
    struct Case {
        const char* tool;
        const char* args;
        const char* success;  // nullptr: expect `error`
        const char* error;
    };
    // The shared readers decide these outcomes: 2.9 is cut to 2, while the text "2" is refused.
    // Arguments that are not an object, such as [2] or 42, give the same message as a missing key,
    // because the dispatcher does not check the shape itself.
    const Case cases[] = {
        {"click_ui", R"({"index": 2.9})", "clicked 2", nullptr},
        {"click_ui", R"({"index": -1})", "clicked -1", nullptr},
        {"click_ui", R"({"index": "2"})", nullptr, "missing integer argument 'index'"},
        {"click_ui", R"([2])", nullptr, "missing integer argument 'index'"},
        {"read_file", R"({"path": null})", nullptr, "missing string argument 'path'"},
        {"read_file", R"("notes.txt")", nullptr, "missing string argument 'path'"},
        {"read_file", R"(42)", nullptr, "missing string argument 'path'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        auto r = run(c.tool, Json::parse(c.args));
        if (c.success != nullptr) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(*r, c.success);
        } else {
            expect_error(r, c.error);
        }
    }
}

TEST_F(DispatchTest, ToolsWithoutRequiredArgumentsGetNonObjectArgumentsUnchanged) {
    Json args = Json::parse(R"(["odd", 1])");
    auto r = run("capture_screen", args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, "ran capture_screen");
    // The array reaches the handler as it was sent, neither rejected nor replaced by an empty
    // object.
    EXPECT_EQ(seen_args, args);
}

TEST_F(DispatchTest, HandlerResultsPassThroughUnchanged) {
    // The env parameter hides the fixture's member, so the handler sees what the dispatcher passes
    // on. Flipping scheduled_run below therefore also proves that the caller's environment
    // arrives.
    registry->add(
        testing::stand_in("web_fetch", 100, [](const Json&, const CallEnv& env) -> ToolResult {
            if (env.scheduled_run) return util::Error("outer", util::Error("inner cause"));
            return std::string(30000, 'x');
        }));
    auto big = execute_tool(ctx, "web_fetch", Json::object(), env);
    ASSERT_TRUE(big.ok());
    // The dispatcher sets no length limit of its own; all 30,000 characters come back.
    EXPECT_EQ(big->text.size(), 30000u);

    env.scheduled_run = true;
    auto err = run("web_fetch");
    expect_error(err, "outer");
    // Stops here on a null cause, which the next line would dereference.
    ASSERT_NE(err.error().cause, nullptr);
    EXPECT_EQ(err.error().cause->message, "inner cause");
}

TEST_F(DispatchTest, ThrowingHandlersBecomeErrors) {
    // For a standard exception the text of what() becomes the error message.
    registry->add(
        testing::stand_in("see_screen", 100, [](const Json&, const CallEnv&) -> ToolResult {
            throw std::runtime_error("capture backend crashed");
        }));
    // An int carries no message and is not a std::exception, so it needs the generic text.
    registry->add(testing::stand_in("read_ui", 101,
                                    [](const Json&, const CallEnv&) -> ToolResult { throw 42; }));
    expect_error(run("see_screen"), "capture backend crashed");
    expect_error(run("read_ui"), "tool failed");
}

TEST_F(DispatchTest, ToolsWithoutHandlersAreNotAvailableYet) {
    // A null handler marks a tool that is known but cannot run, which is reported differently from
    // an unknown name.
    ToolDescriptor described_only = testing::stand_in("see_screen", 100, nullptr);
    registry->add(std::move(described_only));
    expect_error(run("see_screen"), "tool not available yet: see_screen");

    // Without a registry every name is unknown.
    ctx.registry = nullptr;
    expect_error(run("recall", Json::parse(R"({"query": "x"})")),
                 "unknown tool: recall" + kUnknownTail);
}

}  // namespace
}  // namespace ruvo::tools
