/*
 * Exercises the system tools as a caller sees them: by name, with JSON arguments, through a
 * ToolRegistry. The fixture shares its fakes with the registered tools, so a test sets a reply or
 * failure first, makes the call, then reads what the fakes recorded. Risky actions pass through an
 * approval callback that notes the request in `asked` and answers with the current value of
 * `allow`. Tests that need another host, clock or set of facilities register the tools in a
 * registry of their own. The process table formatter is also tested directly.
 */
#include "tools/system/system_tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "event_recorder.hpp"
#include "hosts.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/approvals.hpp"
#include "tools/system/process_table.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using namespace std::chrono_literals;

// Undoes -EncodedCommand: Base64 of UTF-16LE back to UTF-8.
std::string decode_encoded_command(const std::string& b64) {
    // Bad Base64 or an odd number of bytes gives a marker text, so the failure shows up in the
    // comparison of scripts and does not stop the test.
    auto bytes = util::base64_decode(b64);
    if (!bytes || bytes->size() % 2 != 0) return "<not UTF-16LE Base64>";
    std::u16string units;
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
        // The low byte comes first, so 41 00 becomes 0x0041. The casts to unsigned char keep bytes
        // of 0x80 and above from being sign-extended, which would set the upper bits of the unit.
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                              (static_cast<unsigned char>((*bytes)[i + 1]) << 8)));
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate is joined with the unit after it, and ++i consumes that unit so the
        // loop does not decode it twice. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // length check keeps a high surrogate at the very end from reading past the string.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        util::append_utf8(out, cp);
    }
    return out;
}

// A `powershell` (and `bash`) that records the scripts it is given and answers with a canned
// output.
class FakeRunner : public platform::ProcessRunner {
  public:
    util::Result<platform::ProcessOutput> run(const platform::ProcessSpec& spec,
                                              std::stop_token) override {
        // Recorded before the reply is returned, so an empty `specs` proves that no command
        // reached the runner.
        specs.push_back(spec);
        // Four arguments are the PowerShell form, with the encoded script last. Bash gets two, so
        // its entry in `scripts` is "<bad args>" and bash tests must look at `specs` instead.
        scripts.push_back(spec.args.size() == 4 ? decode_encoded_command(spec.args[3])
                                                : "<bad args>");
        return reply;
    }
    // The paths need not exist because nothing is started. pwsh is reported as missing, so the
    // tools have to settle on `powershell` or `bash`.
    std::optional<std::filesystem::path> find_program(const std::string& name) override {
        if (name == "powershell" || name == "bash") return std::filesystem::path("/fake/" + name);
        return std::nullopt;
    }

    // The default is a silent success, which the tools report as "(no output, exit code 0)". It
    // stays in force for later calls until a test replaces it.
    platform::ProcessOutput reply{0, false, false, "", ""};
    std::vector<platform::ProcessSpec> specs;
    std::vector<std::string> scripts;
};

// The message is recorded before the failure is returned, so `shown` also holds attempts that
// failed.
class RecordingNotifier : public platform::Notifier {
  public:
    util::Result<void> notify(const std::string& title, const std::string& body) override {
        shown.emplace_back(title, body);
        if (fail) return util::Error("no notification service");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
    bool fail = false;
};

class FakeLauncher : public platform::AppLauncher {
  public:
    util::Result<void> launch(const std::string& target, const std::string& args) override {
        // Recorded even when the launch is refused; an empty `calls` therefore means that the tool
        // did not get as far as the launcher.
        calls.emplace_back(target, args);
        if (!refusal.empty()) return util::Error(refusal);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> calls;
    // Empty means that launches succeed; otherwise this is the error text.
    std::string refusal;
};

// A non-empty `failure` takes the place of the list, even when `entries` is filled.
class FakeProcessList : public platform::ProcessList {
  public:
    util::Result<std::vector<platform::ProcessEntry>> list() override {
        if (!failure.empty()) return util::Error(failure);
        return entries;
    }
    std::vector<platform::ProcessEntry> entries;
    std::string failure;
};

class FakeClipboard : public platform::Clipboard {
  public:
    util::Result<std::string> get_text() override {
        if (!failure.empty()) return util::Error(failure);
        return text;
    }
    util::Result<void> set_text(const std::string& t) override {
        // A failed write returns before the assignment and leaves the earlier text in place.
        if (!failure.empty()) return util::Error(failure);
        text = t;
        return {};
    }
    std::string text;
    std::string failure;
};

// Records sleeps like a manual clock and runs a callback after each one.
class ScriptedClock : public util::Clock {
  public:
    // Time starts at the epoch and moves by the amounts slept, so results do not depend on the
    // real clock.
    util::TimePoint now() const override { return util::TimePoint{} + slept; }
    // Returns at once in real time. A stop requested beforehand gives false and leaves `slept` and
    // `sleeps` untouched, which is how a test can tell that no waiting took place. The callback
    // runs after both are updated and receives the number of sleeps so far.
    bool sleep_for(util::Millis d, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        slept += d;
        ++sleeps;
        if (after_sleep) after_sleep(sleeps);
        return true;
    }
    util::Millis slept{0};
    int sleeps = 0;
    std::function<void(int)> after_sleep;
};

// Holds the fakes through shared pointers and gives copies of those pointers to the tools, so both
// sides work on the same objects. googletest builds a new fixture for each test, so recordings do
// not carry over.
class SystemToolsTest : public ::testing::Test {
  protected:
    SystemToolsTest() {
        SystemToolDeps deps;
        deps.runner = runner;
        deps.notifier = notifier;
        deps.launcher = launcher;
        deps.processes = processes;
        deps.clipboard = clipboard;
        deps.clock = clock;
        deps.host = testing::windows_host();
        // The callback captures `this`. That holds because the registry keeping it is a member of
        // the same fixture.
        deps.approve = recording_approval();
        register_system_tools(registry, std::move(deps));
    }

    // Writes each request down in `asked` and answers `allow`.
    ApprovalFn recording_approval() {
        // `allow` is read when the tool asks, not when the callback is made, so a test can change
        // its answer between calls without registering the tools again.
        return [this](const std::string& tool, const std::string& action, const std::string& reason,
                      const CallEnv&) {
            asked.push_back({tool, action, reason});
            return allow;
        };
    }

    util::Result<std::string> call(const std::string& name, const Json& args,
                                   const CallEnv& env = {}) {
        return testing::run_tool_text(registry, name, args, env);
    }
    // Folds success and failure into one string, so a single comparison covers both; the prefix
    // tells an error from output.
    static std::string text(const util::Result<std::string>& r) {
        return r.ok() ? *r : "Error: " + r.error().message;
    }

    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeProcessList> processes = std::make_shared<FakeProcessList>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();
    ToolRegistry registry;
    // Denied unless a test says otherwise, so a risky command can't reach a fake unnoticed.
    bool allow = false;
    // One entry per request, in the order tool, action, reason.
    std::vector<std::array<std::string, 3>> asked;
};

// Get-Date is judged harmless, so it runs without a request. The script text travels encoded as
// the fourth argument, and the reply comes back trimmed.
TEST_F(SystemToolsTest, ScriptsRunWithTheFixedArgumentsAndLimit) {
    runner->reply.out = "  output \n";
    EXPECT_EQ(text(call("run_powershell", {{"command", "Get-Date"}})), "output");
    ASSERT_EQ(runner->specs.size(), 1u);
    const auto& spec = runner->specs[0];
    EXPECT_EQ(spec.program, "/fake/powershell");
    // Stops the test here if the count is wrong, before the arguments are indexed.
    ASSERT_EQ(spec.args.size(), 4u);
    EXPECT_EQ(spec.args[0], "-NoProfile");
    EXPECT_EQ(spec.args[1], "-NonInteractive");
    EXPECT_EQ(spec.args[2], "-EncodedCommand");
    EXPECT_EQ(runner->scripts[0], "Get-Date");
    EXPECT_EQ(spec.timeout, 90s);
    EXPECT_TRUE(asked.empty());
}

// A denial is a successful result whose text tells the reader not to retry, while a command that
// ran and failed is an error. Both outcomes are checked with the same command.
TEST_F(SystemToolsTest, RiskyCommandAsksAndDenialIsAResult) {
    const std::string command = "Remove-Item C:\\temp\\x";
    auto r = call("run_powershell", {{"command", command}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r,
              "The user DENIED this command (deletes files or folders). Do NOT retry it. Choose a "
              "clearly "
              "safer approach, or ask the user what they'd prefer.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              (std::array<std::string, 3>{"run_powershell", command, "deletes files or folders"}));
    EXPECT_TRUE(runner->specs.empty()) << "a denied command must not run";
    // The step shown in the chat and the run log says so too, not "Command finished".
    const ToolDescriptor* tool = registry.find("run_powershell");
    // The call is repeated to get the whole ToolResult, which the summary needs; `call` returns
    // just the text.
    auto denied = testing::run_tool(registry, "run_powershell", {{"command", command}});
    ASSERT_TRUE(denied.ok());
    EXPECT_EQ(tool->summarize(*denied),
              "Done — The user DENIED this command (deletes files or folders). Do NOT retry it. "
              "Choose a clearly safer app\u2026");

    allow = true;
    // Exit code 2 with text on stderr: the error message is that text and not the code.
    runner->reply = {2, false, false, "", "gone wrong"};
    EXPECT_EQ(text(call("run_powershell", {{"command", command}})), "Error: gone wrong");
    // A single entry after three calls: neither of the two denied ones reached the runner.
    EXPECT_EQ(runner->scripts, std::vector<std::string>{command});
}

// With bash, commands are judged as bash reads them and run as `bash -c` in the home folder.
TEST_F(SystemToolsTest, BashCommandsAreJudgedAsBash) {
    // The fixture's registry is bound to a Windows host, so a second one is made for Debian. The
    // tool is still called run_powershell although it runs bash.
    ToolRegistry on_linux;
    SystemToolDeps deps;
    deps.runner = runner;
    deps.clock = clock;
    deps.host = testing::debian_host();
    deps.approve = recording_approval();
    register_system_tools(on_linux, std::move(deps));

    auto r = testing::run_tool_text(on_linux, "run_powershell", Json{{"command", "rm -rf ~/old"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r,
              "The user DENIED this command (deletes files or folders). Do NOT retry it. Choose a "
              "clearly safer approach, or ask the user what they'd prefer.");
    EXPECT_TRUE(runner->specs.empty());

    // Drops the request made by the denied command, so that the check below speaks for `ls -la`
    // alone.
    asked.clear();
    runner->reply.out = "notes.txt";
    r = testing::run_tool_text(on_linux, "run_powershell", Json{{"command", "ls -la"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(runner->specs.size(), 1u);
    // Bash receives the script as plain text, with no Base64 encoding.
    EXPECT_EQ(runner->specs[0].args, (std::vector<std::string>{"-c", "ls -la"}));
    EXPECT_EQ(runner->specs[0].working_dir, std::filesystem::path("/home/alice"));
}

// `approve` is left unset here. With nobody to ask, a risky command is refused and not run.
TEST_F(SystemToolsTest, RiskyCommandWithoutApprovalFacilityIsDenied) {
    ToolRegistry bare;
    SystemToolDeps deps;
    deps.runner = runner;
    deps.clock = clock;
    deps.host = testing::windows_host();
    register_system_tools(bare, std::move(deps));
    auto r = testing::run_tool_text(bare, "run_powershell", Json{{"command", "shutdown /s"}});
    ASSERT_TRUE(r.ok());
    EXPECT_NE(r->find("DENIED"), std::string::npos);
    EXPECT_TRUE(runner->specs.empty());
}

// The same risky command goes through a real ApprovalBroker twice, with approvals on and then off.
// With them on, the answer arrives as an event handler's reply; with them off, the command runs
// unasked.
TEST_F(SystemToolsTest, RunPowershellWithTheBroker) {
    auto events = std::make_shared<util::EventBus>();
    // Lives outside the loop and so collects the events of both rounds. One approval event at the
    // end means the first round published it and the second none.
    testing::EventRecorder recorder(*events);
    for (bool approvals_on : {true, false}) {
        ApprovalBroker broker(events, notifier, clock, approvals_on);
        ToolRegistry tools;
        SystemToolDeps deps;
        deps.runner = runner;
        deps.clock = clock;
        deps.host = testing::windows_host();
        deps.approve = broker.approval_fn();
        register_system_tools(tools, std::move(deps));
        // The user presses Deny on the chat card as soon as it appears.
        int sub = events->subscribe([&](const util::Event& e) {
            // An event that carries "expired" is no open question, so it is not answered.
            if (!e.payload.contains("expired")) broker.answer(e.payload["id"], false);
        });
        // The runner is shared by both rounds, so its record is emptied to count this round's
        // commands.
        runner->specs.clear();
        auto r = testing::run_tool_text(tools, "run_powershell",
                                        Json{{"command", "Format-Volume -DriveLetter D"}});
        // The handler refers to this round's broker, which is destroyed at the end of the loop
        // body. Unsubscribing before the assertions also covers the case where one of them leaves
        // the test early.
        events->unsubscribe(sub);
        ASSERT_TRUE(r.ok());
        if (approvals_on) {
            EXPECT_EQ(*r,
                      "The user DENIED this command (FORMATS a drive). Do NOT retry it. Choose a "
                      "clearly safer "
                      "approach, or ask the user what they'd prefer.");
            EXPECT_TRUE(runner->specs.empty());
        } else {
            EXPECT_EQ(*r, "(no output, exit code 0)");
            EXPECT_EQ(runner->specs.size(), 1u);
        }
    }
    EXPECT_EQ(recorder.named("ruvo://approval").size(), 1u) << "approvals off must publish nothing";
}

// A null or a value of the wrong type counts as missing: the number 5 is not turned into the text
// "5".
TEST_F(SystemToolsTest, MissingRequiredArgumentsBeforeAnyEffect) {
    struct Case {
        const char* tool;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"run_powershell", Json::object(), "missing string argument 'command'"},
        {"run_powershell", {{"command", nullptr}}, "missing string argument 'command'"},
        {"launch", {{"args", "x"}}, "missing string argument 'target'"},
        {"clipboard_set", {{"text", 5}}, "missing string argument 'text'"},
        {"notify", {{"title", "T"}}, "missing string argument 'body'"},
    };
    for (const auto& c : cases) {
        auto r = call(c.tool, c.args);
        ASSERT_FALSE(r.ok()) << c.tool;
        EXPECT_EQ(r.error().message, c.error) << c.tool;
    }
    // The arguments are checked first, so a bad call leaves no trace in the runner or the
    // notifier.
    EXPECT_TRUE(runner->specs.empty());
    EXPECT_TRUE(notifier->shown.empty());
}

// What the target is decides whether the user is asked: a document, web address or folder opens
// directly, while a program needs approval.
TEST_F(SystemToolsTest, LaunchOpensDocumentsUnaskedAndAsksBeforeStartingAProgram) {
    // Documents, folders and addresses go to the desktop's handler without a card.
    for (const char* target :
         {"O'Brien.txt", "https://example.com/a?b=1", "C:\\Users\\me\\Documents"}) {
        launcher->calls.clear();
        EXPECT_EQ(text(call("launch", {{"target", target}})),
                  std::string("Launched ") + target + ".");
        ASSERT_EQ(launcher->calls.size(), 1u);
        EXPECT_EQ(launcher->calls[0], std::make_pair(std::string(target), std::string()));
    }
    EXPECT_TRUE(asked.empty());

    // A program, named or with arguments, is judged as the same command in the shell.
    struct Case {
        // `action` is the text the user is asked about: the target, a space, then the arguments as
        // given. Arguments that are just whitespace are dropped, so "  \t" leaves "gedit". With "
        // 'my notes.txt' " two spaces appear in a row, one added and one from the input, and the
        // launcher gets the argument string unchanged.
        Json args;
        bool allow;
        std::pair<std::string, std::string> call;  // empty: the launcher was not called
        std::string action;
        std::string reason;
    };
    const Case cases[] = {
        {{{"target", "gedit"}, {"args", "  \t"}},
         true,
         {"gedit", ""},
         "gedit",
         "runs a program RUVO does not know to be harmless: gedit"},
        {{{"target", "gedit"}, {"args", " 'my notes.txt' "}},
         true,
         {"gedit", " 'my notes.txt' "},
         "gedit  'my notes.txt' ",
         "runs a program RUVO does not know to be harmless: gedit"},
        {{{"target", "rm"}, {"args", "-rf d"}}, false, {}, "rm -rf d", "deletes files or folders"},
        {{{"target", "C:\\Temp\\setup.exe"}},
         false,
         {},
         "C:\\Temp\\setup.exe",
         "runs a program RUVO does not know to be harmless: C:\\Temp\\setup.exe"},
    };
    for (const auto& c : cases) {
        launcher->calls.clear();
        asked.clear();
        allow = c.allow;
        const std::string result = text(call("launch", c.args));
        // One request per launch, whether it is then allowed or denied.
        ASSERT_EQ(asked.size(), 1u) << c.args.dump();
        EXPECT_EQ(asked[0][0], "launch");
        EXPECT_EQ(asked[0][1], c.action);
        EXPECT_EQ(asked[0][2], c.reason);
        if (c.allow) {
            // Both allowed cases have gedit as their target, and the message names the target
            // without its arguments.
            EXPECT_EQ(result, "Launched gedit.");
            ASSERT_EQ(launcher->calls.size(), 1u);
            EXPECT_EQ(launcher->calls[0], c.call);
        } else {
            EXPECT_EQ(result, "The user DENIED this command (" + c.reason +
                                  "). Do NOT retry it. Choose a clearly safer approach, or ask "
                                  "the user what they'd prefer.");
            EXPECT_TRUE(launcher->calls.empty()) << "a denied program is not started";
        }
    }
    EXPECT_TRUE(runner->specs.empty()) << "launch runs no shell";

    // Approval is given so that the launcher's own refusal comes back and not a denial.
    allow = true;
    launcher->refusal = "no program, file or folder named 'nosuch'";
    EXPECT_EQ(text(call("launch", {{"target", "nosuch"}})),
              "Error: no program, file or folder named 'nosuch'");
}

// The quote inside "chr'ome" is ignored by the filter, so chrome matches and bash is left out.
// Memory is given in bytes: 300u << 20 is shown as 300.0.
TEST_F(SystemToolsTest, ListProcessesReadsTheFacility) {
    processes->entries = {{"bash", 7, 4u << 20, ""}, {"chrome", 42, 300u << 20, "News"}};
    EXPECT_EQ(text(call("list_processes", {{"filter", "chr'ome"}})),
              "ProcessName Id Memory(MB) WindowTitle\n"
              "----------- -- ---------- -----------\n"
              "chrome      42      300.0 News");
    processes->failure = "/proc is not mounted";
    EXPECT_EQ(text(call("list_processes", Json::object())), "Error: /proc is not mounted");
}

// Sizes are divided by 1048576 and shown with one decimal, so 52,531,200 bytes appear as 50.1.
// Columns are as wide as their longest entry, with names to the left and numbers to the right. The
// title column is dropped when no listed row has a title.
TEST(ProcessTable, FiltersCutsAndAligns) {
    const std::vector<platform::ProcessEntry> few = {
        {"systemd", 1, 12u << 20, ""},
        {"gedit", 1234, 52'531'200, "notes.txt — gedit"},
        {"GEDIT-helper", 99999, 0, ""},
    };
    struct Case {
        const char* name;
        std::optional<std::string> filter;
        // Empty means that the filter must give the same table as no filter at all.
        std::string table;
    };
    const Case cases[] = {
        {"all, titles column", std::nullopt,
         "ProcessName     Id Memory(MB) WindowTitle\n"
         "-----------     -- ---------- -----------\n"
         "systemd          1       12.0\n"
         "gedit         1234       50.1 notes.txt — gedit\n"
         "GEDIT-helper 99999        0.0"},
        {"case-insensitive, no titles", "Helper",
         "ProcessName     Id Memory(MB)\n"
         "-----------     -- ----------\n"
         "GEDIT-helper 99999        0.0"},
        {"quotes ignored, empty matches all", "'", ""},
        {"nothing matches", "firefox", "No running process has 'firefox' in its name."},
    };
    for (const auto& c : cases) {
        const std::string got = process_table(few, c.filter);
        // A lone quote is stripped to an empty filter, which matches each process.
        if (c.table.empty()) {
            EXPECT_EQ(got, process_table(few, std::nullopt)) << c.name;
        } else {
            EXPECT_EQ(got, c.table) << c.name;
        }
    }

    // 100 equal names with rising ids show where the cut falls. The first 60 rows are kept in the
    // given order, so the last line is id 60; the 2 accounts for the heading and the rule beneath
    // it.
    std::vector<platform::ProcessEntry> many;
    for (int pid = 1; pid <= 100; ++pid) many.push_back({"worker", pid, 0, ""});
    const auto lines = util::split(process_table(many, std::nullopt), '\n');
    ASSERT_EQ(lines.size(), 2 + kProcessRowsShown);
    EXPECT_EQ(lines.back(), "worker      60        0.0");
}

// The value holds quotes, non-ASCII text and a trailing newline. It must return unchanged, unlike
// script output, which is trimmed.
TEST_F(SystemToolsTest, ClipboardRoundTripsExactly) {
    EXPECT_EQ(text(call("clipboard_get", Json::object())), "(the clipboard holds no text)");
    const std::string value = "say \"hi\" it's\nhéllo 🐾\n";
    EXPECT_EQ(text(call("clipboard_set", {{"text", value}})), "Clipboard set.");
    EXPECT_EQ(clipboard->text, value);
    EXPECT_EQ(text(call("clipboard_get", Json::object())), value);

    clipboard->failure = "no clipboard tool found: install xclip (X11) or wl-clipboard (Wayland)";
    EXPECT_EQ(text(call("clipboard_set", {{"text", "x"}})),
              "Error: no clipboard tool found: install xclip (X11) or wl-clipboard (Wayland)");
    EXPECT_EQ(text(call("clipboard_get", Json::object())),
              "Error: no clipboard tool found: install xclip (X11) or wl-clipboard (Wayland)");
}

TEST_F(SystemToolsTest, MissingFacilitiesAreSaidPlainly) {
    ToolRegistry bare;
    // A clock is the one facility given. The tools are still registered, and a call to one that
    // lacks its facility explains what is unavailable.
    register_system_tools(bare, {.clock = clock});
    struct Case {
        const char* tool;
        Json args;
        const char* error;
    };
    // The arguments are valid throughout, so the error can come from nothing but the absent
    // facility.
    const Case cases[] = {
        {"run_powershell",
         {{"command", "ls"}},
         "running commands is not available on this machine"},
        {"launch", {{"target", "gedit"}}, "launching programs is not available on this machine"},
        {"list_processes", Json::object(), "the process list is not available on this machine"},
        {"clipboard_get", Json::object(), "the clipboard is not available on this machine"},
        {"clipboard_set", {{"text", "x"}}, "the clipboard is not available on this machine"},
    };
    for (const auto& c : cases) {
        auto r = testing::run_tool_text(bare, c.tool, c.args);
        ASSERT_FALSE(r.ok()) << c.tool;
        EXPECT_EQ(r.error().message, c.error) << c.tool;
    }
}

// The title is optional: when it is absent or not a string, "RUVO" is used. The body, by contrast,
// is required.
TEST_F(SystemToolsTest, Notify) {
    struct Case {
        Json args;
        std::string title;
        std::string result;
    };
    const Case cases[] = {
        {{{"body", "done"}}, "RUVO", "Notified: RUVO - done"},
        {{{"title", 5}, {"body", "done"}}, "RUVO", "Notified: RUVO - done"},
        {{{"title", "Build"}, {"body", "ok"}}, "Build", "Notified: Build - ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(call("notify", c.args)), c.result);
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // shown.
        ASSERT_FALSE(notifier->shown.empty());
        EXPECT_EQ(notifier->shown.back().first, c.title);
    }
    notifier->fail = true;
    EXPECT_EQ(text(call("notify", {{"body", "x"}})),
              "Error: notification failed: no notification service");
}

// Seconds are held between 0 and 30, and a missing or non-numeric value counts as 1, so the string
// "3" also waits one second. Minus zero is reported as 0, without its sign. 1e-7 is too short for
// the millisecond clock and sleeps 0ms, yet the message writes it out in full without an exponent.
TEST_F(SystemToolsTest, WaitClampsAndReportsTheShortestDecimal) {
    struct Case {
        Json args;
        util::Millis slept;
        std::string result;
    };
    const Case cases[] = {
        {Json::object(), 1000ms, "Waited 1 seconds."},
        {{{"seconds", "3"}}, 1000ms, "Waited 1 seconds."},
        {{{"seconds", -5}}, 0ms, "Waited 0 seconds."},
        {{{"seconds", -0.0}}, 0ms, "Waited 0 seconds."},
        {{{"seconds", 100}}, 30000ms, "Waited 30 seconds."},
        {{{"seconds", 2.5}}, 2500ms, "Waited 2.5 seconds."},
        {{{"seconds", 0.1}}, 100ms, "Waited 0.1 seconds."},
        {{{"seconds", 1e-7}}, 0ms, "Waited 0.0000001 seconds."},
    };
    for (const auto& c : cases) {
        // The scripted clock adds up its sleeps, so it is reset to measure this case alone.
        clock->slept = 0ms;
        EXPECT_EQ(text(call("wait", c.args)), c.result) << c.args.dump();
        EXPECT_EQ(clock->slept, c.slept) << c.args.dump();
    }
}

// Covers a stop during the wait and one requested before it. In both cases the message still names
// the 20 seconds asked for, not the time that passed.
TEST_F(SystemToolsTest, WaitEndsEarlyWhenTheTurnStops) {
    // A stop pressed mid-wait, on the real clock.
    ToolRegistry real_time;
    SystemToolDeps deps;
    deps.runner = runner;
    // The scripted clock returns from a sleep at once and could not be interrupted halfway, so the
    // real one is used.
    deps.clock = util::system_clock();
    register_system_tools(real_time, std::move(deps));
    std::stop_source user;
    CallEnv env;
    env.stop = user.get_token();
    auto stopper = ruvo::testing::stop_after(user, 100ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(testing::run_tool_text(real_time, "wait", {{"seconds", 20}}, env)),
              "Waited 20 seconds.");
    // The stop comes after about 100ms. Ten seconds leaves room for a slow machine and is still
    // well below the full 20.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    std::stop_source shutdown;
    // Stopped before the call begins, so the fixture's clock refuses the sleep and `slept` stays
    // at zero.
    shutdown.request_stop();
    CallEnv stopping;
    stopping.stop = shutdown.get_token();
    clock->slept = 0ms;
    clock->after_sleep = nullptr;
    EXPECT_EQ(text(call("wait", {{"seconds", 20}}, stopping)), "Waited 20 seconds.");
    EXPECT_EQ(clock->slept, 0ms);
}

}  // namespace
}  // namespace ruvo::tools
